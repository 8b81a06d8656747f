// Job folders the agent may leave behind: a thousand records, and a record whose pid now belongs to an
// unrelated process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/fd.h"
#include "runtime/process.h"
#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(FaultJobsTest, ListsAThousandRecordsSortedAndMarksTheDeadOnes) {
  test::TempDir project;
  const fs::path jobs = project.path() / ".velmir/jobs";
  for (int i = 0; i < 1000; ++i) {
    char started[32];
    std::snprintf(started, sizeof started, "2024-05-01T%02d:%02d:%02d", i / 3600, i / 60 % 60, i % 60);
    json record = {{"job_id", "job" + std::to_string(i)}, {"started_at", started}, {"status", "completed"}};
    if (i % 100 == 0) record["status"] = "running", record["pid"] = 0;            // gone: rewritten
    if (i % 100 == 50) record["status"] = "running", record["pid"] = ::getpid();  // alive: listed running
    test::write_file(jobs / ("job" + std::to_string(i) + ".json"), record.dump());
  }
  auto list = test::invoke("list_jobs", {{"projectPath", project.path().string()}});
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), 1000u);
  EXPECT_EQ(list.value()[0]["job_id"], "job999");
  EXPECT_EQ(list.value()[999]["job_id"], "job0");
  int interrupted = 0, running = 0;
  for (const auto& j : list.value()) {
    interrupted += j["status"] == "interrupted";
    running += j["status"] == "running";
  }
  EXPECT_EQ(interrupted, 10);
  EXPECT_EQ(running, 10);
  EXPECT_EQ(json::parse(test::read_file(jobs / "job100.json"))["status"], "interrupted");
  EXPECT_EQ(json::parse(test::read_file(jobs / "job150.json"))["status"], "running");
}

TEST(FaultJobsTest, PidReusedByAnUnrelatedProcessIsNeverSignalledUnasked) {
  // The job's own process is gone and its pid now belongs to a process of the client's: the listing
  // sees a live pid (started_at is no proof either way), and Kill refuses it.
  test::TempDir project;
  Command sleeper("sleep");
  sleeper.arg("30");
  auto other = Process::spawn(sleeper);
  ASSERT_TRUE(other.ok());
  const json record = {
      {"job_id", "old"}, {"pid", other->pid()}, {"status", "running"}, {"started_at", "2024-05-01T10:00:00"}};
  test::write_file(project.path() / ".velmir/jobs/old.json", record.dump());
  auto list = test::invoke("list_jobs", {{"projectPath", project.path().string()}});
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value()[0]["status"], "running");
  auto kill = test::invoke("kill_job", {{"projectPath", project.path().string()}, {"jobId", "old"}});
  ASSERT_FALSE(kill.ok());
  EXPECT_TRUE(kill.error().ends_with("it is this app's own, and is never signalled")) << kill.error();
  EXPECT_EQ(::kill(other->pid(), 0), 0);
  ::kill(other->pid(), SIGKILL);
  other->wait();
}

TEST(FaultJobsTest, APipeInPlaceOfARecordAnswersAtOnce) {
  // Opening a pipe for reading waits for a writer: a pipe record used to hold every 5-second poll's
  // worker for good.
  test::TempDir project;
  const fs::path jobs = project.path() / ".velmir/jobs";
  test::write_file(jobs / "ok.json", R"({"status":"completed"})");
  ASSERT_EQ(::mkfifo((jobs / "pipe.json").c_str(), 0600), 0);
  const json args = {{"projectPath", project.path().string()}, {"jobId", "pipe"}};
  auto list = test::invoke("list_jobs", {{"projectPath", project.path().string()}});
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value(), nlohmann::ordered_json::parse(R"([{"job_id":"ok","status":"completed"}])"));
  EXPECT_EQ(test::invoke("read_job_log", args).error(), "job not found: not a regular file");
  EXPECT_EQ(test::invoke("kill_job", args).error(), "job not found: not a regular file");
}

TEST(FaultJobsTest, ALogOutsideTheProjectIsNeverOpened) {
  // The check used to follow the open, so every read of a record pointing outside opened the target: a
  // camera's device lights its lamp when opened, a pipe lets a writer waiting on it through.
  test::TempDir outside, project;
  const fs::path target = outside.path() / "secret.log";
  test::write_file(target, "secret");
  test::write_file(project.path() / ".velmir/jobs/out.json", json{{"log_path", target.string()}}.dump());
  test::write_file(project.path() / ".velmir/jobs/link.json", R"({"log_path":"link.log"})");
  fs::create_symlink(target, project.path() / "link.log");
  UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(::inotify_add_watch(watch.get(), target.c_str(), IN_OPEN), 0);
  char events[4096];
  ::close(::open(target.c_str(), O_PATH | O_CLOEXEC));
  if (::read(watch.get(), events, sizeof events) > 0) GTEST_SKIP() << "this kernel reports O_PATH opens";
  for (const char* id : {"out", "link"}) {
    auto r = test::invoke("read_job_log", {{"projectPath", project.path().string()}, {"jobId", id}});
    EXPECT_EQ(r.error(), "job log escapes the project") << id;
  }
  EXPECT_LT(::read(watch.get(), events, sizeof events), 0) << "the file outside the project was opened";
}

TEST(FaultJobsTest, ALogPastAGibibyteIsReadFromItsTailOnly) {
  // Only the tail is answered: a sparse log of terabytes held a worker for minutes while it was read
  // through. Seen here by a byte at the head that is not UTF-8, which the tail never reaches.
  test::TempDir project;
  test::write_file(project.path() / ".velmir/jobs/big.json", R"({"log_path":"big.log"})");
  std::string euros;
  for (int i = 0; i < 66667; ++i) euros += "\u20ac";  // 200,001 bytes: the cut falls inside the first
  const fs::path log = project.path() / "big.log";
  {
    std::FILE* f = std::fopen(log.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputc(0xFF, f);
    ASSERT_EQ(::fseeko(f, (off_t{2} << 30) - static_cast<off_t>(euros.size()), SEEK_SET), 0);
    std::fwrite(euros.data(), 1, euros.size(), f);
    std::fclose(f);
  }
  auto answer = test::invoke("read_job_log", {{"projectPath", project.path().string()}, {"jobId", "big"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), "[log tail, truncated]\n" + euros.substr(3));
}

}  // namespace
}  // namespace velmir
