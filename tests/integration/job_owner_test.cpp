// A job record is anyone's text: its pid is signalled, and shown running, only when the live process
// started when the record says the job did. Real processes throughout: the test's own children, a
// process whose name holds ") ", a reaped pid, the test process itself as an unrelated process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "commands/jobs.h"
#include "commands/jobs/job_process.h"
#include "runtime/process.h"
#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string iso_local(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

std::string iso_utc(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A sleeping child of the test, started now; `program` may be a copy of sleep under another name.
struct Child {
  explicit Child(const std::string& program = "sleep") {
    Command c(program);
    c.arg("60");
    c.out = c.err = Stdio::null;
    p.emplace(std::move(Process::spawn(c).value()));
  }
  ~Child() {
    if (!reaped) {
      ::kill(p->pid(), SIGKILL);
      p->wait();
    }
  }
  pid_t pid() const { return p->pid(); }
  bool alive() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }
  int wait() {
    reaped = true;
    return p->wait();
  }
  std::optional<Process> p;
  bool reaped = false;
};

TEST(JobTieTest, StartedAtIsReadAsIso8601LocalWhenItNamesNoZone) {
  ::setenv("TZ", "Asia/Kolkata", 1);  // +05:30 all year; read before any worker thread exists
  ::tzset();
  struct Case {
    const char* text;
    std::optional<double> unix;
  } cases[] = {
      {"2024-05-01T10:00:00Z", 1714557600},
      {"2024-05-01T10:00:00.250Z", 1714557600.25},
      {"2024-05-01T12:00:00+02:00", 1714557600},
      {"2024-05-01T05:00:00-0500", 1714557600},
      {"2024-05-01T15:30:00", 1714557600},  // local: +05:30
      {"2024-05-01 15:30:00.5", 1714557600.5},
      {"2024-05-01T15:30", 1714557600},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"2024-05-01T10:00:00Zjunk", std::nullopt},
      {"2024-05-01T10:00:00.Z", std::nullopt},
      {"2024-05-01T10:00:00+2", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
      {"２０２４-05-01T10:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_started_at(c.text);
    ASSERT_EQ(got.has_value(), c.unix.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.unix) << c.text;
    }
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST(JobTieTest, TheStartFieldIsCountedFromTheNamesLastParenthesis) {
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4242 19 20\n";
  EXPECT_EQ(stat_start_ticks("77 (sleep)" + tail), 4242u);
  EXPECT_EQ(stat_start_ticks("77 (a) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 9 9 9)" + tail), 4242u);
  EXPECT_EQ(stat_start_ticks("77 (x) S 1 2"), std::nullopt);
  EXPECT_EQ(stat_start_ticks("no parenthesis"), std::nullopt);

  // And on a live process whose name is built to shift a naive split by several fields.
  test::TempDir dir;
  const fs::path odd = dir / "x) S 1 2 3 4 5 6 7";
  fs::copy_file("/bin/sleep", odd);
  fs::permissions(odd, fs::perms::owner_all);
  Child child(odd.string());
  for (int i = 0;
       i < 200 && test::read_file("/proc/" + std::to_string(child.pid()) + "/stat").find("x) S") == std::string::npos;
       ++i)
    ::usleep(10000);  // until the exec has renamed the child
  auto started = process_start_time(child.pid());
  ASSERT_TRUE(started);
  EXPECT_NEAR(*started, static_cast<double>(std::time(nullptr)), kJobStartTolerance);
  EXPECT_EQ(tie_job_process(child.pid(), iso_local(std::time(nullptr))), JobTie::ours);
}

class JobGateTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string project() const { return dir.path().string(); }
  fs::path file(const std::string& id) const { return dir / ".velmir/jobs" / (id + ".json"); }
  void record(const std::string& id, json r) {
    r["job_id"] = id;
    test::write_file(file(id), r.dump());
  }
  std::string now() const { return iso_local(std::time(nullptr)); }
};

TEST_F(JobGateTest, KillSignalsOnlyAProcessThatStartedWithTheJob) {
  Child mine, unrelated, reaped;
  const pid_t stale = reaped.pid();
  ::kill(stale, SIGKILL);
  reaped.wait();
  const std::string hour_ago = iso_local(std::time(nullptr) - 3600);
  const std::string pid_of = std::to_string(unrelated.pid());

  struct Case {
    std::string id;
    json record;
    std::string error;  // empty: killed
  } cases[] = {
      {"unrelated",
       {{"pid", unrelated.pid()}, {"status", "running"}, {"started_at", hour_ago}},
       "pid " + pid_of + " is not job unrelated's process: it did not start when the job did"},
      {"self",
       {{"pid", ::getpid()}, {"status", "running"}, {"started_at", "2020-01-01T00:00:00"}},
       "pid " + std::to_string(::getpid()) + " is not job self's process: it did not start when the job did"},
      {"nostart",
       {{"pid", unrelated.pid()}, {"status", "running"}},
       "job nostart has no readable started_at: its pid " + pid_of + " cannot be tied to it"},
      {"numstart",
       {{"pid", unrelated.pid()}, {"status", "backgrounded"}, {"started_at", 1714557600}},
       "job numstart has no readable started_at: its pid " + pid_of + " cannot be tied to it"},
      {"badstart",
       {{"pid", unrelated.pid()}, {"status", "completed"}, {"started_at", "soon"}},
       "job badstart has no readable started_at: its pid " + pid_of + " cannot be tied to it"},
      {"stale",
       {{"pid", stale}, {"status", "backgrounded"}, {"started_at", now()}},
       "job stale is not running (pid " + std::to_string(stale) + " is gone)"},
      {"init", {{"pid", 1}, {"status", "running"}, {"started_at", now()}}, "is not job init's process: it "},
      {"mine", {{"pid", mine.pid()}, {"status", "completed"}, {"started_at", iso_utc(std::time(nullptr))}}, ""},
  };
  for (auto& c : cases) {
    record(c.id, c.record);
    const std::string before = test::read_file(file(c.id));
    auto r = kill_job(project(), c.id);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.id << ": " << r.error();
      EXPECT_EQ(r.value(), "killed mine (pid " + std::to_string(mine.pid()) + ")");
      EXPECT_EQ(json::parse(test::read_file(file(c.id)))["cancel_requested"], true);
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.id;
    // pid 1 is another user's here or the sandbox's own init: refused either way, never signalled.
    if (c.id == "init") {
      EXPECT_TRUE(r.error().starts_with("pid 1 " + c.error)) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error) << c.id;
    }
    EXPECT_EQ(test::read_file(file(c.id)), before) << c.id;
  }
  EXPECT_TRUE(unrelated.alive());
  const int status = mine.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(JobGateTest, ListingShowsRunningOnlyWhatItCanTieAndNeverRewritesFinishedJobs) {
  Child mine, unrelated, reaped;
  const pid_t stale = reaped.pid();
  ::kill(stale, SIGKILL);
  reaped.wait();
  const std::string hour_ago = iso_local(std::time(nullptr) - 3600);
  struct Case {
    std::string id;
    json record;
    std::string listed;  // status in the answer
    bool rewritten;
  } cases[] = {
      {"mine", {{"pid", mine.pid()}, {"status", "running"}, {"started_at", now()}}, "running", false},
      {"mine_bg", {{"pid", mine.pid()}, {"status", "backgrounded"}, {"started_at", now()}}, "backgrounded", false},
      {"editor", {{"pid", unrelated.pid()}, {"status", "running"}, {"started_at", hour_ago}}, "interrupted", true},
      {"editor_bg",
       {{"pid", unrelated.pid()}, {"status", "backgrounded"}, {"started_at", hour_ago}},
       "interrupted",
       true},
      {"nostart", {{"pid", mine.pid()}, {"status", "running"}}, "interrupted", true},
      {"stale_bg", {{"pid", stale}, {"status", "backgrounded"}, {"started_at", now()}}, "interrupted", true},
      {"done", {{"pid", unrelated.pid()}, {"status", "completed"}, {"started_at", hour_ago}}, "completed", false},
      {"failed", {{"pid", stale}, {"status", "failed"}}, "failed", false},
  };
  for (auto& c : cases) record(c.id, c.record);
  auto list = list_jobs(project());
  ASSERT_TRUE(list.ok());
  std::map<std::string, json> by_id;
  for (const auto& j : list.value()) by_id[j["job_id"].get<std::string>()] = json(j);
  for (auto& c : cases) {
    EXPECT_EQ(by_id[c.id]["status"], c.listed) << c.id;
    const json on_disk = json::parse(test::read_file(file(c.id)));
    EXPECT_EQ(on_disk.contains("finished_at"), c.rewritten) << c.id;
    EXPECT_EQ(on_disk["status"], c.rewritten ? "interrupted" : c.record["status"]) << c.id;
  }
  EXPECT_TRUE(mine.alive());
  EXPECT_TRUE(unrelated.alive());
}

TEST_F(JobGateTest, FourThousandRecordsNamingEveryLowPidShowNoneRunning) {
  // Records for pids 2-4001 that name a start long past: whatever holds those pids now (system
  // processes, this test's own children) is not their job.
  Child child;
  for (int pid = 2; pid <= 4001; ++pid)
    record("j" + std::to_string(pid),
           {{"pid", pid}, {"status", pid % 2 ? "running" : "backgrounded"}, {"started_at", "2020-01-01T00:00:00"}});
  record("child", {{"pid", child.pid()}, {"status", "running"}, {"started_at", "2020-01-01T00:00:00Z"}});
  auto list = list_jobs(project());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), 4001u);
  for (const auto& j : list.value()) ASSERT_EQ(j["status"], "interrupted") << j.dump();
  EXPECT_TRUE(child.alive());
  // Once rewritten, the next poll finds nothing to probe or write.
  const auto before = fs::last_write_time(file("j2"));
  ASSERT_TRUE(list_jobs(project()).ok());
  EXPECT_EQ(fs::last_write_time(file("j2")), before);
}

}  // namespace
}  // namespace velmir
