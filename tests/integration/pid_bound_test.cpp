// Pids from job records and runs reach the real `kill` program only within 1..pid_max: `kill` cuts its
// argument to 32 bits, so 4294967295 means every process (-1), 4294967296 the caller's own group (0),
// 4294967296 + N process N and 4294967296 - N the group N.
//
// The cases that would signal every process or this test's own group come last and only after the
// harmless ones have been refused (each check stops the test at its first failure).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>

#include "commands/jobs.h"
#include "commands/tasks/running_tasks.h"
#include "runtime/process.h"
#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int64_t k2to32 = 4294967296;

// A sleeping process the test owns, optionally the leader of a process group of its own.
class Target {
 public:
  explicit Target(bool own_group) {
    Command c(own_group ? "setsid" : "sleep");
    if (own_group) c.arg("sleep");
    c.arg("60");
    c.out = c.err = Stdio::null;
    p_.emplace(std::move(Process::spawn(c).value()));
    // setsid execs sleep in place (the spawned child is no group leader), once it has its own group.
    for (int i = 0; own_group && i < 200 && ::getpgid(pid()) != pid(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Target() {
    ::kill(pid(), SIGKILL);
    p_->wait();
  }
  pid_t pid() const { return p_->pid(); }
  // Not signalled: neither exited nor waiting to be reaped.
  bool alive() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

 private:
  std::optional<Process> p_;
};

TEST(PidBoundTest, UsablePidsAreOneToPidMax) {
  const int64_t max = system_pid_max();
  ASSERT_GE(max, 300);
  ASSERT_LE(max, 4194304);
  struct Case {
    int64_t pid;
    bool usable;
  } cases[] = {{1, true},           {max, true},     {0, false},          {-1, false},          {max + 1, false},
               {k2to32 - 1, false}, {k2to32, false}, {k2to32 + 1, false}, {-k2to32 + 1, false}, {INT64_MAX, false},
               {INT64_MIN, false}};
  for (const auto& c : cases) EXPECT_EQ(usable_pid(c.pid), c.usable) << c.pid;
}

TEST(PidBoundTest, KillJobAnswersInvalidPidAndSignalsNothing) {
  test::TempDir project;
  Target target(false);
  Target group(true);
  ASSERT_EQ(::getpgid(group.pid()), group.pid());
  const fs::path file = project.path() / ".velmir/jobs/j.json";
  const int64_t max = system_pid_max();
  // Harmless ones first: each of these only reaches the test's own processes, or nothing.
  const int64_t pids[] = {max + 1, k2to32 + target.pid(), 2 * k2to32 + target.pid(), k2to32 - group.pid(),
                          -k2to32 + target.pid(),
                          // These would reach init, the test's own group, and every process.
                          k2to32 + 1, k2to32, k2to32 - 1, INT64_MAX};
  for (int64_t pid : pids) {
    const std::string record = json{{"job_id", "j"}, {"pid", pid}, {"status", "running"}}.dump();
    test::write_file(file, record);
    ASSERT_EQ(test::invoke("kill_job", {{"projectPath", project.path().string()}, {"jobId", "j"}}).error(),
              "invalid pid")
        << pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(target.alive()) << pid;
    ASSERT_TRUE(group.alive()) << pid;
    EXPECT_EQ(test::read_file(file), record) << pid;
  }
  // Not integers within 64 bits: nothing to bound, nothing signalled.
  for (const char* pid : {"12.0", "\"1\"", "18446744073709551615", "1e3", "null"}) {
    test::write_file(file, std::string(R"({"pid":)") + pid + "}");
    EXPECT_EQ(kill_job(project.path().string(), "j").error(), "job has no pid") << pid;
  }
  EXPECT_TRUE(target.alive());
}

TEST(PidBoundTest, ListJobsCountsAnUnusablePidAsGone) {
  // `kill -0` with these succeeds (it probes every process, or this test's sleeper), so each job used
  // to stay "running" for ever and offer Kill.
  test::TempDir project;
  Target target(false);
  const fs::path jobs = project.path() / ".velmir/jobs";
  const int64_t pids[] = {system_pid_max() + 1, k2to32 - 1, k2to32, k2to32 + target.pid(), INT64_MAX};
  for (size_t i = 0; i < std::size(pids); ++i)
    test::write_file(jobs / ("j" + std::to_string(i) + ".json"), json{{"pid", pids[i]}, {"status", "running"}}.dump());
  // The live one names its start, as a record must to be tied to its process.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char started[32];
  std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", &tm);
  test::write_file(jobs / "live.json",
                   json{{"pid", target.pid()}, {"status", "running"}, {"started_at", started}}.dump());

  auto list = test::invoke("list_jobs", {{"projectPath", project.path().string()}});
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list.value().size(), std::size(pids) + 1);
  for (const auto& job : list.value()) {
    const bool live = job["job_id"] == "live";
    EXPECT_EQ(job["status"], live ? "running" : "interrupted") << job;
    if (!live) {
      EXPECT_EQ(json::parse(test::read_file(jobs / (job["job_id"].get<std::string>() + ".json")))["status"],
                "interrupted");
    }
  }
  EXPECT_TRUE(target.alive());
}

TEST(PidBoundTest, ProcessStopLeavesAGroupReachedOnlyThroughTruncationAlone) {
  // 4294967296 - N is the group N once cut to 32 bits; the stop sends TERM to it without waiting.
  Target group(true);
  ASSERT_EQ(::getpgid(group.pid()), group.pid());
  kill_process_by_pid(static_cast<uint32_t>(k2to32 - group.pid()));
  kill_process_by_pid(static_cast<uint32_t>(system_pid_max() + 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(group.alive());

  // A usable pid is still stopped.
  kill_process_by_pid(static_cast<uint32_t>(group.pid()));
  for (int i = 0; i < 200 && group.alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(group.alive());
}

}  // namespace
}  // namespace velmir
