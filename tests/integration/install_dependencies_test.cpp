// install_dependencies with real pip in a fresh virtual environment, against "simple" indexes served on
// 127.0.0.1 (one holding wheels of the stand-in agent and its stub dependencies, one empty).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "agent_home.h"
#include "commands/environment.h"
#include "python_fixture.h"

namespace velmir {
namespace {

using nlohmann::json;
using test::FakeHome;
using test::RecordingSink;
using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

// An empty path means no interpreter was found; SetUpTestSuite then builds no index and starts no
// servers, so good_ and empty_ stay null.
const auto& kPython = test::real_python();  // resolved before any test changes HOME

// python3 index_server.py ROOT, stopped at destruction.
class IndexServer {
 public:
  explicit IndexServer(const fs::path& root) {
    Command c(kPython.string());
    c.arg((test::agent_fixture_dir() / "index_server.py").string()).arg(root.string());
    c.out = Stdio::pipe;
    auto spawned = Process::spawn(c);
    // A failed spawn leaves process_ null, so the destructor signals nothing.
    if (!spawned) return;
    process_ = std::make_unique<Process>(std::move(spawned.value()));
    std::string line;
    char ch;
    while (::read(process_->stdout_pipe().get(), &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    // substr(5) drops the "PORT " prefix and keeps the port text as printed.
    if (line.starts_with("PORT ")) url_ = "http://127.0.0.1:" + line.substr(5) + "/simple";
  }
  ~IndexServer() {
    // SIGTERM and then a wait, so the server is reaped before the caller deletes the folder it
    // serves.
    if (process_) {
      ::kill(process_->pid(), SIGTERM);
      process_->wait();
    }
  }
  const std::string& url() const { return url_; }

 private:
  std::unique_ptr<Process> process_;
  std::string url_;
};

class InstallDependenciesTest : public ::testing::Test {
 protected:
  // Runs once per suite: it builds the wheel index in a temporary folder, adds an empty subfolder,
  // and starts one server on each. The raw static pointers outlive every test. TearDownTestSuite
  // deletes both servers before index_dir_, so they stop before their root is removed.
  static void SetUpTestSuite() {
    if (kPython.empty()) return;
    index_dir_ = new TempDir;
    auto built = run_to_end(Command(kPython.string())
                                .arg((test::agent_fixture_dir() / "build_index.py").string())
                                .arg(index_dir_->path().string()));
    // On failure the message shows the build script's stderr or the spawn error.
    ASSERT_TRUE(built && built->success()) << (built ? built->err : built.error().message);
    fs::create_directory(index_dir_->path() / "empty");
    good_ = new IndexServer(index_dir_->path());
    empty_ = new IndexServer(index_dir_->path() / "empty");
  }
  static void TearDownTestSuite() {
    delete good_;
    delete empty_;
    delete index_dir_;
  }

  void SetUp() override {
    SKIP_UNLESS_INTERPRETER_CAN_BE_CHOSEN(home.path());
    // An ASSERT in SetUpTestSuite only leaves that function, so each test checks again that both
    // servers exist and announced a port.
    ASSERT_TRUE(good_ && !good_->url().empty()) << "the local index did not start";
    ASSERT_TRUE(empty_ && !empty_->url().empty());
  }

  // A fresh virtual environment that the client finds as python3.
  void use_fresh_venv() {
    // The virtual environment lives under the per-test fake home and is discarded with it.
    const fs::path venv = home.path() / "venv";
    auto made = run_to_end(Command(kPython.string()).arg("-m").arg("venv").arg(venv.string()));
    ASSERT_TRUE(made && made->success()) << (made ? made->err : made.error().message);
    // The wrapper execs the virtual environment's python3 with all its arguments, so every pip run
    // the client starts installs into this fresh environment.
    test::write_python_wrapper(home.path(), "exec " + test::sh_quote((venv / "bin/python3").string()) + " \"$@\"\n");
  }

  // Keeps only the install-progress payloads, in the order the sink recorded them.
  static std::vector<json> install_events(RecordingSink& sink) {
    std::vector<json> out;
    for (const auto& e : sink.events())
      if (e.name == "install-progress") out.push_back(e.payload);
    return out;
  }

  // One "start" first, one closing "error" or "done" last, only "progress" between.
  static void expect_framed(const std::vector<json>& events, const std::string& closing_step,
                            const std::string& closing_message) {
    // The minimum is two events, start and closing; NoInterpreterFailsToStartPipTwice shows three,
    // with only the retry message between.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), (json{{"step", "start"}, {"message", "安装依赖 (velmir==1.8.18 )..."}}));
    EXPECT_EQ(events.back(), (json{{"step", closing_step}, {"message", closing_message}}));
    // Covers indexes 1 to size-2 and requires each middle message to be a non-empty progress line
    // with no space at either end.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["step"], "progress") << events[i];
      const std::string m = events[i]["message"];
      EXPECT_FALSE(m.empty());
      EXPECT_NE(m.front(), ' ');
      EXPECT_NE(m.back(), ' ');
    }
  }

  // Returns events.size() when the message is absent, so callers compare against size to test for
  // presence or absence.
  static size_t index_of(const std::vector<json>& events, const std::string& message) {
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i]["message"] == message) return i;
    return events.size();
  }

  static inline TempDir* index_dir_ = nullptr;
  static inline IndexServer* good_ = nullptr;
  static inline IndexServer* empty_ = nullptr;

  // Each test gets its own fake home. The ScopedEnv members below are built after it and restore
  // the environment when the test ends.
  FakeHome home;
  // pip's own configured index is the first attempt's; nothing of the machine's pip set-up leaks in.
  ScopedEnv config_{"PIP_CONFIG_FILE", "/dev/null"}, links_{"PIP_FIND_LINKS", std::nullopt},
      extra_{"PIP_EXTRA_INDEX_URL", std::nullopt}, no_index_{"PIP_NO_INDEX", std::nullopt},
      version_check_{"PIP_DISABLE_PIP_VERSION_CHECK", "1"}, retries_{"PIP_RETRIES", "0"},
      timeout_{"PIP_DEFAULT_TIMEOUT", "20"}, cache_{"PIP_NO_CACHE_DIR", "1"},
      missing_{"VELMIR_STUB_MISSING", std::nullopt};
  // The progress message sent between the first pip attempt and the mirror attempt.
  const std::string retry_message = "使用镜像源重试 (第2次)...";
  const std::string failed_message = "依赖安装失败，请手动执行：pip3 install velmir==1.8.18";
};

// Goes through the whole invoke path. Its last stdout line is the command result with a null ok.
// Lines that carry "event" hold the progress payloads. The good index is the first attempt's, so
// no retry message appears.
TEST_F(InstallDependenciesTest, FirstAttemptSucceedsThroughVelmirInvoke) {
  use_fresh_venv();
  ScopedEnv index("PIP_INDEX_URL", good_->url());
  auto run = test::run_velmir_invoke({"install_dependencies"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), (json{{"command", "install_dependencies"}, {"ok", nullptr}}));
  std::vector<json> events;
  for (const auto& l : run.lines)
    if (l.contains("event")) events.push_back(l["payload"]);
  expect_framed(events, "done", "✅ 所有依赖安装完成，环境就绪！");
  // A result equal to events.size() means the retry message never appeared.
  EXPECT_EQ(index_of(events, retry_message), events.size());
  bool saw_success = false;
  for (const auto& e : events)
    if (e["message"].get<std::string>().starts_with("Successfully installed")) saw_success = true;
  EXPECT_TRUE(saw_success);
  EXPECT_NE(run.err.find("Installing deps via: velmir==1.8.18"), std::string::npos);

  // After the install, the environment check finds both the package and its dependencies through
  // the python3 wrapper.
  auto status = check_environment();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value()["velmir_ok"], true);
  EXPECT_EQ(status.value()["deps_ok"], true);
}

// The first attempt uses PIP_INDEX_URL, the empty index, and fails. The mirror URL passed in is
// the good index, so the second attempt succeeds.
TEST_F(InstallDependenciesTest, MirrorAttemptAfterAFailedFirst) {
  use_fresh_venv();
  ScopedEnv index("PIP_INDEX_URL", empty_->url());
  RecordingSink sink;
  auto r = install_dependencies_via(sink, good_->url());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().is_null());
  auto events = install_events(sink);
  expect_framed(events, "done", "✅ 所有依赖安装完成，环境就绪！");
  const size_t retry = index_of(events, retry_message);
  ASSERT_LT(retry, events.size());
  // An index above 1 means at least one line of first-attempt output sits between start, at index
  // 0, and the retry message.
  EXPECT_GT(retry, 1u) << "the first attempt's own output comes before the retry";
  // Below size-2 means at least one line of mirror-attempt output sits between the retry message
  // and the closing event.
  EXPECT_LT(retry, events.size() - 2) << "the mirror attempt's output follows it";
}

// Both the configured index and the mirror are empty, so both attempts fail and the sequence
// closes with the error message.
TEST_F(InstallDependenciesTest, BothAttemptsFail) {
  use_fresh_venv();
  ScopedEnv index("PIP_INDEX_URL", empty_->url());
  RecordingSink sink;
  auto r = install_dependencies_via(sink, empty_->url());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "pip install 失败");
  auto events = install_events(sink);
  expect_framed(events, "error", failed_message);
  EXPECT_LT(index_of(events, retry_message), events.size());
}

// pip installs from the good index. With VELMIR_STUB_MISSING set, the call still ends with the
// missing-dependency error rather than the pip failure.
TEST_F(InstallDependenciesTest, InstalledButADependencyStillMissing) {
  use_fresh_venv();
  ScopedEnv index("PIP_INDEX_URL", good_->url());
  ScopedEnv missing("VELMIR_STUB_MISSING", "aiofiles");
  RecordingSink sink;
  auto r = install_dependencies_via(sink, empty_->url());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "部分依赖仍缺失");
  expect_framed(install_events(sink), "error", "部分依赖仍未安装成功，请手动尝试：pip install velmir");
}

// PATH names a folder that does not exist and no virtual environment is made. Both spawns fail
// with ENOENT before any pip output, leaving only start, retry and error.
TEST_F(InstallDependenciesTest, NoInterpreterFailsToStartPipTwice) {
  ScopedEnv path("PATH", (home.path() / "empty-bin").string());
  RecordingSink sink;
  auto r = install_dependencies_via(sink, empty_->url());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "启动 pip 失败: No such file or directory (os error 2)");
  auto events = install_events(sink);
  EXPECT_EQ(events, (std::vector<json>{{{"step", "start"}, {"message", "安装依赖 (velmir==1.8.18 )..."}},
                                       {{"step", "progress"}, {"message", retry_message}},
                                       {{"step", "error"}, {"message", failed_message}}}));
}

TEST_F(InstallDependenciesTest, OutputLinesAreTrimmedAndBlankOnesDropped) {
  // A pip whose first attempt prints padded and blank lines (and floods standard error) and exits 1;
  // the mirror attempt starts and exits 1 as well.
  test::write_python_wrapper(home.path(),
                             "if [ \"$3\" = install ] && [ \"$4\" = velmir==1.8.18 ]; then\n"
                             "  if [ \"$5\" != -i ]; then\n"
                             "    printf '  first line  \\n\\n   \\r\\n\\tsecond\\r\\n'\n"
                             "    head -c 300000 /dev/zero >&2\n"
                             "  fi\n"
                             "  exit 1\n"
                             "fi\n"
                             "exit 0\n");
  RecordingSink sink;
  // Any URL does here, because the wrapper never contacts it.
  auto r = install_dependencies_via(sink, "http://127.0.0.1:9/simple");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "pip install 失败");
  auto events = install_events(sink);
  // "  first line  " is trimmed. The empty line and the line of spaces and \r are dropped.
  // "\tsecond\r" becomes "second". The 300000 bytes on stderr produce no events.
  EXPECT_EQ(events, (std::vector<json>{{{"step", "start"}, {"message", "安装依赖 (velmir==1.8.18 )..."}},
                                       {{"step", "progress"}, {"message", "first line"}},
                                       {{"step", "progress"}, {"message", "second"}},
                                       {{"step", "progress"}, {"message", retry_message}},
                                       {{"step", "error"}, {"message", failed_message}}}));
}

// Changes the working folder for the scope, as a user who starts the client inside a project.
class ScopedCwd {
 public:
  // Saves the current folder before moving. The destructor returns to it, so later tests do not
  // run inside a deleted folder.
  explicit ScopedCwd(const fs::path& to) : before_(fs::current_path()) { fs::current_path(to); }
  ~ScopedCwd() { fs::current_path(before_); }

 private:
  fs::path before_;
};

// Modules a cloned project could hold, each leaving a mark when imported: the standard ones the
// scripts import, pip itself, the checked dependencies, and the hooks site looks for.
void plant_hostile_modules(const fs::path& folder) {
  // The mark names the process that imported the module.
  const std::string mark = "open(__file__ + '.ran', 'a').write(open('/proc/self/cmdline').read()[:300] + '\\n')\n";
  // Each name becomes a top-level .py file. A child that searched the working folder for imports
  // would load one of these in place of the real module and leave a .ran file next to it.
  for (const char* name :
       {"json",      "asyncio",       "warnings",      "pathlib",  "runpy", "re",     "subprocess", "signal",
        "threading", "traceback",     "typing",        "datetime", "yaml",  "openai", "anthropic",  "aiohttp",
        "aiofiles",  "sitecustomize", "usercustomize", "os",       "posix", "sys"})
    test::write_file(folder / (std::string(name) + ".py"), mark);
  // pip is planted as a package with __main__, so a "-m pip" resolved from the working folder
  // would also leave a mark.
  test::write_file(folder / "pip/__init__.py", mark);
  test::write_file(folder / "pip/__main__.py", mark);
}

// Walks the folder recursively and reports every .ran file as its relative path plus the recorded
// command lines, so a failure shows which child imported what.
std::vector<std::string> marks_left(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".ran")
      out.push_back(entry.path().lexically_relative(folder).string() + ": " + test::read_file(entry.path()));
  return out;
}

// Every Python child the client starts (version and environment checks, both pip runs of an install,
// a session, a task, a key check), started from inside a folder full of look-alike modules.
TEST_F(InstallDependenciesTest, NoPythonChildImportsFromTheStartFolder) {
  // Every Python child in this test runs with the planted folder as its working folder.
  use_fresh_venv();
  test::link_agent(home.path());
  const fs::path project = home.path() / "proj";
  fs::create_directories(project);
  // The start folder lies outside the fake home, as a cloned project would.
  TempDir outside;
  const fs::path start = outside.path() / "clone";
  plant_hostile_modules(start);
  // Declared after outside, so the working folder is restored before that temporary folder is
  // removed.
  ScopedCwd cwd(start);
  ScopedEnv index("PIP_INDEX_URL", good_->url());

  // The install uses the good index, so both the pip run and the later checks have real packages
  // to import.
  auto install = test::run_velmir_invoke({"install_dependencies"});
  ASSERT_EQ(install.exit_code, 0) << install.err;
  EXPECT_EQ(install.lines.back(), (json{{"command", "install_dependencies"}, {"ok", nullptr}}));
  auto status = check_environment();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value()["pip_available"], true);
  EXPECT_EQ(status.value()["velmir_ok"], true);
  EXPECT_EQ(status.value()["deps_ok"], true);
  ASSERT_TRUE(quick_check_environment().ok());

  // Creating a session and running a task start further Python children from the same working
  // folder.
  auto session = test::invoke("create_session", {{"projectPath", project.string()}, {"task", "t"}});
  ASSERT_TRUE(session.ok()) << session.error();
  RecordingSink sink;
  ASSERT_TRUE(
      test::invoke("run_task", {{"task", "hello"}, {"projectPath", project.string()}, {"sessionId", "s1"}}, &sink)
          .ok());
  // Waits up to 60 seconds for a react-event whose type is "complete".
  EXPECT_TRUE(sink.wait_for(
      [](auto& events) {
        for (const auto& e : events)
          if (e.name == "react-event" && e.payload.value("type", "") == "complete") return true;
        return false;
      },
      60000));
  const auto done = test::react_events(sink);
  EXPECT_EQ(test::count_type(done, "error"), 0u);
  // The key check is one more Python child.
  auto key = test::invoke("validate_api_key", {{"apiKey", "sk-test"}, {"model", "stub-ok"}});
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(json(key.value()), (json{{"valid", true}}));

  // An empty list means no child imported any planted module.
  EXPECT_EQ(marks_left(start), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmir
