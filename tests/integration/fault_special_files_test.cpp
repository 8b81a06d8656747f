// Files that are not what they seem: a named pipe, a device or a huge sparse file where a file the client
// reads is expected. Every read answers at once with the file's own read error and leaves it in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/files.h"
#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Should a read still block on a pipe, this opens every pipe for writing after a while, so the test fails
// on its answer instead of hanging.
class PipeUnblocker {
 public:
  explicit PipeUnblocker(std::vector<fs::path> pipes) : pipes_(std::move(pipes)), thread_([this] { run(); }) {}
  ~PipeUnblocker() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    const auto start = std::chrono::steady_clock::now();
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) continue;
      for (const auto& p : pipes_) {
        int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    }
  }
  std::vector<fs::path> pipes_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void make_fifo(const fs::path& p) {
  fs::create_directories(p.parent_path());
  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
}

struct ReadCase {
  const char* command;
  json args;           // "@" stands for the project folder
  const char* answer;  // the expected error, or "" for a success
};

class SpecialFilesTest : public ::testing::Test {
 protected:
  test::FakeHome home;
  test::TempDir project;
  fs::path data() const { return home.data_dir(); }
  fs::path velmir() const { return project / ".velmir"; }

  CommandResult call(const ReadCase& c) {
    json args = c.args;
    for (auto& [k, v] : args.items())
      if (v == "@") v = project.path().string();
    return test::invoke(c.command, args);
  }
  void expect_answers(const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
      auto r = call(c);
      if (*c.answer == 0) {
        EXPECT_TRUE(r.ok()) << r.error();
      } else {
        ASSERT_FALSE(r.ok()) << json(r.value()).dump();
        EXPECT_EQ(r.error(), c.answer);
      }
    }
  }
};

TEST_F(SpecialFilesTest, ANamedPipeAnywhereIsRefusedAtOnceAndLeftInPlace) {
  const std::vector<fs::path> pipes = {
      data() / "velmir_config.yaml",   data() / "recent_projects.json",  velmir() / "sessions/sessions_index.json",
      velmir() / "sessions/s1.json",   velmir() / "current_session.txt", velmir() / "jobs/job_fifo.json",
      data() / "skills/piped/SKILL.md"};
  for (const auto& p : pipes) make_fifo(p);
  test::write_file(velmir() / "jobs/job_ok.json", R"({"job_id":"job_ok","status":"completed"})");
  test::write_file(data() / "skills/plain/SKILL.md", "---\nname: plain\ndescription: d\n---\n");
  PipeUnblocker unblocker(pipes);

  expect_answers({
      {"get_config", json::object(), "Failed to read config: not a regular file"},
      {"set_config", {{"apiKey", "k"}, {"model", "m"}}, "Failed to read config: not a regular file"},
      {"get_recent_projects", json::object(), "Failed to read projects: not a regular file"},
      {"add_recent_project", {{"path", "/a"}, {"name", "a"}}, "Failed to read projects: not a regular file"},
      {"remove_recent_project", {{"path", "/a"}}, "Failed to read projects: not a regular file"},
      {"get_session_list", {{"projectPath", "@"}}, "Failed to read sessions: not a regular file"},
      {"get_session_messages",
       {{"projectPath", "@"}, {"sessionId", "s1"}},
       "Failed to read session: not a regular file"},
      {"get_current_session_id", {{"projectPath", "@"}}, "Failed to read current session: not a regular file"},
      {"read_job_log", {{"projectPath", "@"}, {"jobId", "job_fifo"}}, "job not found: not a regular file"},
      {"kill_job", {{"projectPath", "@"}, {"jobId", "job_fifo"}}, "job not found: not a regular file"},
  });
  // Listings skip what they cannot read and show the rest.
  auto jobs = test::invoke("list_jobs", {{"projectPath", project.path().string()}});
  ASSERT_TRUE(jobs.ok()) << jobs.error();
  ASSERT_EQ(jobs.value().size(), 1u);
  EXPECT_EQ(jobs.value()[0]["job_id"], "job_ok");
  auto skills = test::invoke("list_user_skills", json::object());
  ASSERT_TRUE(skills.ok()) << skills.error();
  ASSERT_EQ(skills.value().size(), 1u);
  EXPECT_EQ(skills.value()[0]["name"], "plain");

  for (const auto& p : pipes) EXPECT_TRUE(fs::is_fifo(p)) << p;
}

TEST_F(SpecialFilesTest, DevicesAndHugeFilesAreRefusedBeforeTheyAreRead) {
  fs::create_directories(data());
  fs::create_symlink("/dev/zero", data() / "velmir_config.yaml");
  // Sparse: a size the client would try to hold in memory, taking no room on disk.
  test::write_file(data() / "recent_projects.json", "[]");
  fs::resize_file(data() / "recent_projects.json", 4ull << 30);
  test::write_file(velmir() / "sessions/big.json", "{\"messages\":[]}");
  fs::resize_file(velmir() / "sessions/big.json", (1ull << 30) + 1);
  test::write_file(velmir() / "current_session.txt", "");
  fs::resize_file(velmir() / "current_session.txt", (64ull << 20) + 1);

  expect_answers({
      {"get_config", json::object(), "Failed to read config: not a regular file"},
      {"get_recent_projects", json::object(),
       "Failed to read projects: file is too large (4294967296 bytes, at most 67108864)"},
      {"add_recent_project",
       {{"path", "/a"}, {"name", "a"}},
       "Failed to read projects: file is too large (4294967296 bytes, at most 67108864)"},
      {"get_session_messages",
       {{"projectPath", "@"}, {"sessionId", "big"}},
       "Failed to read session: file is too large (1073741825 bytes, at most 1073741824)"},
      {"get_current_session_id",
       {{"projectPath", "@"}},
       "Failed to read current session: file is too large (67108865 bytes, at most 67108864)"},
  });
  EXPECT_EQ(fs::file_size(data() / "recent_projects.json"), 4ull << 30);
}

TEST(FileReaderTest, ReadsUpToItsLimitIncludingFilesThatReportNoSize) {
  test::TempDir dir;
  test::write_file(dir / "f", "12345");
  EXPECT_EQ(read_file_bytes(dir / "f", 5).value(), "12345");
  auto over = read_file_bytes(dir / "f", 4);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "file is too large (5 bytes, at most 4)");
  // /proc files say they are empty: the limit holds while reading.
  EXPECT_FALSE(read_file_bytes("/proc/self/status").value().empty());
  EXPECT_EQ(read_file_bytes("/proc/self/status", 10).error().rfind("file is too large", 0), 0u);
  // A folder keeps the system's wording; a missing file too.
  EXPECT_EQ(read_file_bytes(dir.path()).error().rfind("Is a directory", 0), 0u);
  EXPECT_EQ(read_file_bytes(dir / "none").error().rfind("No such file or directory", 0), 0u);
  EXPECT_EQ(open_regular_file(dir / "f", O_NOFOLLOW).ok(), true);
  fs::create_symlink("f", dir / "link");
  EXPECT_FALSE(open_regular_file(dir / "link", O_NOFOLLOW).ok());
}

TEST(FileReaderTest, PathExistsFollowsAFinalLink) {
  test::TempDir dir;
  test::write_file(dir / "f", "x");
  fs::create_symlink("f", dir / "link");
  fs::create_symlink("none", dir / "dangling");
  for (auto [name, want] : {std::pair{"f", true}, std::pair{".", true}, std::pair{"link", true},
                            std::pair{"none", false}, std::pair{"dangling", false}, std::pair{"f/below", false}})
    EXPECT_EQ(path_exists(dir / name), want) << name;
}

// Refused without being opened: opening a pipe for reading lets a writer that waits on it through (and
// then gives it a broken pipe), and opening a device may wake it.
TEST(FileReaderTest, APipeIsRefusedWithoutBeingOpened) {
  test::TempDir project;
  const fs::path pipe = project / ".velmir/current_session.txt";
  fs::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, pipe.c_str(), IN_OPEN), 0);
  char events[4096];
  ::close(::open(pipe.c_str(), O_PATH | O_CLOEXEC));
  const bool path_opens_seen = ::read(watch, events, sizeof events) > 0;
  auto answer = test::invoke("get_current_session_id", {{"projectPath", project.path().string()}});
  EXPECT_EQ(answer.error(), "Failed to read current session: not a regular file");
  EXPECT_EQ(read_file_bytes(pipe).error(), "not a regular file");
  const bool opened = ::read(watch, events, sizeof events) > 0;
  ::close(watch);
  if (path_opens_seen) GTEST_SKIP() << "this kernel reports O_PATH opens";
  EXPECT_FALSE(opened) << "the pipe was opened";
}

// A terminal where a file is expected is refused without becoming the reader's controlling terminal.
TEST(FileReaderTest, ATerminalIsRefusedAndNotTakenAsTheControllingTerminal) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();  // a new session without a terminal: the first one it opens would become its own
    auto r = read_file_bytes(terminal);
    if (r.ok() || r.error() != "not a regular file") ::_exit(1);
    int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY);
    ::_exit(tty < 0 ? 0 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused, 2: became the controlling terminal";
}

}  // namespace
}  // namespace velmir
