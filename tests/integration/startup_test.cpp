// Start-up of the real velmir-desktop binary: without a display, and in a real window under Xvfb.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "runtime/line_reader.h"
#include "runtime/process.h"
#include "support/test_support.h"

#ifndef VELMIR_DESKTOP_BINARY
#define VELMIR_DESKTOP_BINARY ""
#endif

namespace velmir {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Lines {
  std::vector<std::string> out, err;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  LineReader buf;
  buf.append(text);
  Line line;
  while (buf.next_line(line)) lines.emplace_back(line.text);
  if (buf.take_rest(line)) lines.emplace_back(line.text);
  return lines;
}

// Index of the first line holding `text`, or -1.
int find_line(const std::vector<std::string>& lines, const std::string& text) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

Command app_command(const fs::path& home) {
  Command c(VELMIR_DESKTOP_BINARY);
  c.arg("--help");  // arguments are ignored: this must change nothing
  c.cwd = home.string();
  c.in = Stdio::null;
  c.out = Stdio::pipe;
  c.err = Stdio::pipe;
  c.env.emplace_back("NO_AT_BRIDGE", "1");
  return c;
}

// Runs the app until `done` holds over what it printed (or 60 s pass), then stops it.
Lines run_until(Command c, const std::function<bool(const Lines&)>& done) {
  auto child = Process::spawn(c);
  EXPECT_TRUE(child) << (child ? "" : child.error().message);
  if (!child) return {};
  LineReader out, err;
  Lines lines;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  bool open[2] = {true, true};
  while ((open[0] || open[1]) && !done(lines) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{child->stdout_pipe().get(), POLLIN, 0}, {child->stderr_pipe().get(), POLLIN, 0}};
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) fds[i].fd = -1;
    }
    if (::poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char chunk[4096];
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n <= 0) {
        open[i] = false;
        continue;
      }
      auto& buf = i == 0 ? out : err;
      buf.append(std::string_view(chunk, static_cast<std::size_t>(n)));
      Line line;
      while (buf.next_line(line)) (i == 0 ? lines.out : lines.err).emplace_back(line.text);
    }
  }
  ::kill(child->pid(), SIGTERM);
  child->wait();
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(VELMIR_DESKTOP_BINARY).empty())
      GTEST_SKIP() << "the application is not built (VELMIR_BUILD_APP=OFF)";
  }
  test::FakeHome home_;
};

TEST_F(Startup, WithoutADisplayExitsWith101AndOneLine) {
  Command c = app_command(home_.path());
  c.env.emplace_back("DISPLAY", std::nullopt);
  c.env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
  c.env.emplace_back("VELMIR_LOG", "off");
  auto result = run_to_end(c);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->exit_code(), 101);
  auto err = split_lines(result->err);
  ASSERT_EQ(err.size(), 1u) << result->err;
  EXPECT_EQ(err[0].rfind("Failed to setup app: ", 0), 0u) << err[0];
  EXPECT_EQ(result->out, "");
}

// One Xvfb for the window tests, on a display number nobody holds.
class WindowStartup : public Startup {
 protected:
  static void SetUpTestSuite() {
    for (int n = 100 + ::getpid() % 400, tries = 0; tries < 20; ++n, ++tries) {
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      Command c("Xvfb");
      c.arg(":" + std::to_string(n)).arg("-screen").arg("0").arg("1280x900x24").arg("-nolisten").arg("tcp");
      c.in = c.out = c.err = Stdio::null;
      auto child = Process::spawn(c);
      if (!child) return;  // no Xvfb on this machine
      auto socket = "/tmp/.X11-unix/X" + std::to_string(n);
      for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(50ms);
      // Another server may have taken the number meanwhile: then ours has gone.
      if (fs::exists(socket) && ::kill(child->pid(), 0) == 0 && ::waitpid(child->pid(), nullptr, WNOHANG) == 0) {
        xvfb_ = new Process(std::move(*child));
        display_ = ":" + std::to_string(n);
        return;
      }
      ::kill(child->pid(), SIGTERM);
      child->wait();
    }
  }
  static void TearDownTestSuite() {
    if (!xvfb_) return;
    ::kill(xvfb_->pid(), SIGTERM);
    xvfb_->wait();
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    Startup::SetUp();
    if (IsSkipped()) return;
    if (!xvfb_) GTEST_SKIP() << "Xvfb is not available (install the xvfb package)";
  }
  Command windowed() {
    Command c = app_command(home_.path());
    c.env.emplace_back("DISPLAY", display_);
    c.env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
    return c;
  }
  static inline Process* xvfb_ = nullptr;
  static inline std::string display_;
};

TEST_F(WindowStartup, LogsStartStateAndSetupInOrder) {
  Command c = windowed();
  c.env.emplace_back("VELMIR_LOG", std::nullopt);
  auto lines = run_until(c, [](const Lines& l) { return find_line(l.err, "Velmir Desktop setup complete") >= 0; });
  int start = find_line(lines.err, "Starting Velmir Desktop Client");
  int state = find_line(lines.err, "Production mode: ");
  int setup = find_line(lines.err, "Velmir Desktop setup complete");
  ASSERT_GE(start, 0) << joined(lines.err);
  EXPECT_LT(start, state) << joined(lines.err);
  EXPECT_LT(state, setup) << joined(lines.err);
  EXPECT_TRUE(fs::is_directory(home_.data_dir())) << "the data folder was not created";
}

// The page loads from the embedded assets and reaches the core through its API object; with warnings
// only, the info records stay away while the missing agent is still reported.
TEST_F(WindowStartup, WarnFilterKeepsWarningsAndThePageReportsReady) {
  Command c = windowed();
  c.env.emplace_back("VELMIR_LOG", "warn");
  c.env.emplace_back("VELMIR_REPORT_READY", "1");
  auto lines = run_until(c, [](const Lines& l) { return find_line(l.out, "velmir: page ready") >= 0; });
  EXPECT_GE(find_line(lines.out, "velmir: page ready"), 0) << joined(lines.out) << joined(lines.err);
  EXPECT_GE(find_line(lines.err, "Could not find velmir source, using default"), 0) << joined(lines.err);
  for (const char* info : {"Starting Velmir Desktop Client", "Production mode: ", "Velmir Desktop setup complete"}) {
    EXPECT_EQ(find_line(lines.err, info), -1) << info;
  }
}

// Named pipes where the configuration and the project list belong: the page's first synchronous reads
// answer with an error instead of holding the main thread until something writes to the pipe.
TEST_F(WindowStartup, NamedPipesInPlaceOfItsFilesDoNotHoldTheWindow) {
  fs::create_directories(home_.data_dir());
  for (const char* name : {"velmir_config.yaml", "recent_projects.json"})
    ASSERT_EQ(::mkfifo((home_.data_dir() / name).c_str(), 0644), 0);
  Command c = windowed();
  c.env.emplace_back("VELMIR_LOG", "warn");
  c.env.emplace_back("VELMIR_REPORT_READY", "1");
  auto lines = run_until(c, [](const Lines& l) { return find_line(l.out, "velmir: page ready") >= 0; });
  EXPECT_GE(find_line(lines.out, "velmir: page ready"), 0) << joined(lines.out) << joined(lines.err);
  EXPECT_TRUE(fs::is_fifo(home_.data_dir() / "velmir_config.yaml"));
}

}  // namespace
}  // namespace velmir
