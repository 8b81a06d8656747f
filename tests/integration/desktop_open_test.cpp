// The window's desktop opener: reveal through a file manager on a real session bus (a private
// dbus-daemon with a stand-in FileManager1), the xdg-open fallback, and open.
#include <gtest/gtest.h>

#ifdef VELMIR_HAVE_PLATFORM
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/desktop_open.h"
#include "runtime/process.h"
#include "support/test_support.h"

namespace velmir {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file manager that answers ShowItems and remembers what it was shown.
class FakeFileManager {
 public:
  // Starts the serving thread, then blocks until serve() reports serving or failed, or until 10
  // seconds pass. After a timeout state_ is still starting, so owns_name() returns false and the
  // test fails instead of hanging.
  explicit FakeFileManager(const std::string& bus_address) {
    // bus_address is captured by copy, so the thread keeps its own string.
    ready_ = std::thread([this, bus_address] { serve(bus_address); });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return state_ != State::starting; });
  }
  // When the connection failed, loop_ stays null and serve() returns on its own, so join() only
  // waits for that.
  ~FakeFileManager() {
    // Quitting from inside the loop: a quit before the loop runs would be lost.
    if (loop_) {
      g_main_context_invoke(
          context_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    // join() returns once g_main_loop_run has returned and serve() has released the loop, node
    // info, connection and context.
    ready_.join();
  }
  // True only when RequestName answered 1, which is primary ownership of
  // org.freedesktop.FileManager1.
  bool owns_name() {
    std::lock_guard lock(mu_);
    return state_ == State::serving;
  }
  // Returns a copy under the lock, because the method handler appends to shown_ on the serving
  // thread.
  std::vector<std::string> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  enum class State { starting, serving, failed };

  // Pushing the new context as the thread default makes the connection dispatch its incoming
  // calls, including ShowItems, through this thread's main loop.
  void serve(const std::string& address) {
    GMainContext* context = context_ = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    // These flags make the connection authenticate and register with the daemon, which it needs
    // before it can ask for a well-known name.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus) {
      // Declares ShowItems(as uris, s startup) with no out arguments, which matches the "(as&s)"
      // parse below and the empty reply.
      static const char* kXml =
          "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
          "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
          "</method></interface></node>";
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
      // Only the method-call slot is filled; property get and set are null. The handler does not
      // check the method name because the interface declares nothing else.
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer self) {
            auto* fm = static_cast<FakeFileManager*>(self);
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            // "as" yields a new iterator that must be freed, and "&s" borrows startup from params
            // without copying it.
            g_variant_get(params, "(as&s)", &uris, &startup);
            const gchar* uri = nullptr;
            {
              // The lock is held for the whole loop, so shown() sees either none or all of the
              // URIs from one call.
              std::lock_guard lock(fm->mu_);
              while (g_variant_iter_loop(uris, "&s", &uri)) fm->shown_.push_back(uri);
            }
            g_variant_iter_free(uris);
            // A null value replies with an empty tuple, matching ShowItems' lack of out arguments.
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr,
          nullptr,
          {}};
      // this is passed as user data, so the static handler reaches this object's shown_.
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // Flag 4 is the D-Bus do-not-queue flag, so the name is owned at once or not at all. If the
      // call fails, reply is null, code stays 0 and the state becomes failed.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      guint32 code = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &code);
        g_variant_unref(reply);
      }
      // The loop is created before set_state, so loop_ is already set when the constructor returns
      // to the destructor's caller.
      loop_ = g_main_loop_new(context, FALSE);
      set_state(code == 1 ? State::serving : State::failed);
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      g_dbus_node_info_unref(node);
      g_object_unref(bus);
    } else {
      g_error_free(error);
      set_state(State::failed);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  // Notifies after releasing the lock, so the woken constructor can take mu_ at once.
  void set_state(State s) {
    {
      std::lock_guard lock(mu_);
      state_ = s;
    }
    cv_.notify_all();
  }

  std::thread ready_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::starting;
  std::vector<std::string> shown_;
};

class DesktopOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // xdg-open is replaced by a script that records its argument.
    test::write_file(dir_ / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/../opened\"\n");
    // owner_all sets the execute bit, so the script can be run as a command.
    fs::permissions(dir_ / "bin/xdg-open", fs::perms::owner_all);
    // Prepends the fixture's bin folder to PATH, so a lookup of xdg-open finds the recording
    // script first. The optional restores PATH when the fixture is destroyed.
    path_.emplace("PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH"));
  }
  // Terminates and reaps the private daemon, so no dbus-daemon outlives the test.
  void TearDown() override {
    if (daemon_) {
      ::kill(daemon_->pid(), SIGTERM);
      daemon_->wait();
    }
  }

  // Starts a private session bus; its address, or empty when dbus-daemon is missing.
  std::string start_bus() {
    // --nofork keeps the daemon as the spawned child, so its pid can be signalled.
    // --print-address=1 writes the address to stdout, here a pipe that is read one byte at a time
    // up to the newline.
    Command c("dbus-daemon");
    c.arg("--session").arg("--nofork").arg("--nopidfile").arg("--print-address=1");
    c.in = Stdio::null;
    c.out = Stdio::pipe;
    c.err = Stdio::null;
    auto child = Process::spawn(c);
    // Spawning fails when dbus-daemon cannot be started, and the callers then skip.
    if (!child) return {};
    std::string address;
    char ch;
    while (::read(child->stdout_pipe().get(), &ch, 1) == 1 && ch != '\n') address += ch;
    daemon_.emplace(std::move(*child));
    return address;
  }

  // Lines xdg-open was started with, waiting briefly for the (unwaited) child to write them.
  std::vector<std::string> opened(std::size_t expected) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
      std::istringstream in(test::read_file(dir_ / "opened"));
      lines.clear();
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= expected) break;
      std::this_thread::sleep_for(50ms);
    }
    return lines;
  }

  test::TempDir dir_;
  std::optional<test::ScopedEnv> path_;
  std::optional<Process> daemon_;
};

TEST_F(DesktopOpen, RevealAsksTheFileManagerWithAnEncodedFileUri) {
  auto address = start_bus();
  if (address.empty()) GTEST_SKIP() << "dbus-daemon is not available";
  // Points the opener at the private bus for this scope only.
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
  FakeFileManager fm(address);
  ASSERT_TRUE(fm.owns_name());

  // The space, the é and the # must be percent-encoded: "a b" becomes a%20b, é becomes its UTF-8
  // bytes %C3%A9, and # becomes %23.
  fs::path file = dir_ / "a b" / "é#1.txt";
  test::write_file(file, "x");
  ASSERT_TRUE(GtkDesktopOpener().reveal(file.string()));
  EXPECT_EQ(fm.shown(), std::vector<std::string>{"file://" + dir_.path().string() + "/a%20b/%C3%A9%231.txt"});
  EXPECT_EQ(test::read_file(dir_ / "opened"), "") << "the fallback ran as well";
}

TEST_F(DesktopOpen, RevealFallsBackToTheParentFolder) {
  fs::path file = dir_ / "docs" / "report.txt";
  test::write_file(file, "x");
  {
    // A bus on which no file manager answers.
    auto address = start_bus();
    if (address.empty()) GTEST_SKIP() << "dbus-daemon is not available";
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
    ASSERT_TRUE(GtkDesktopOpener().reveal(file.string()));
    EXPECT_EQ(opened(1), std::vector<std::string>{(dir_ / "docs").string()});
  }
  {
    // No bus at all: no attempt to launch one.
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // Aims the runtime directory at a folder that does not exist, so no session bus can be found
    // there either.
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir_ / "no-runtime").string());
    ASSERT_TRUE(GtkDesktopOpener().reveal(file.string()));
    // The opened file keeps the first block's line, so two lines are expected, with the new one
    // last.
    EXPECT_EQ(opened(2).size(), 2u);
    EXPECT_EQ(opened(2).back(), (dir_ / "docs").string());
  }
}

TEST_F(DesktopOpen, OpenStartsXdgOpenOrReportsWhyNot) {
  // The URL, space included, reaches xdg-open unchanged as a single argument.
  ASSERT_TRUE(GtkDesktopOpener().open("https://example.com/?q=a b"));
  EXPECT_EQ(opened(1), std::vector<std::string>{"https://example.com/?q=a b"});

  // With PATH naming a folder that does not exist, xdg-open cannot be found, and open reports the
  // system's error text.
  test::ScopedEnv no_tools("PATH", (dir_ / "empty").string());
  auto failed = GtkDesktopOpener().open("https://example.com/");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace velmir
#endif
