// Kill signals only what the process tree proves is a run's: a job record is anyone's text. Real
// processes throughout: a run of the stand-in agent whose job it daemonised, the test process standing
// in for the client, a child of it standing in for a web process, its parent shell, a process started
// outside the client's tree, a pid reused by an unrelated process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

#include "agent_home.h"
#include "commands/jobs.h"
#include "commands/jobs/job_process.h"
#include "runtime/process.h"
#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

bool wait_until(const std::function<bool()>& done, int ms = 15000) {
  for (int i = 0; i < ms / 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// A sleeping child of the test, which stands in for the client.
struct Child {
  explicit Child(const std::string& program = "sleep") {
    Command c(program);
    c.arg("60");
    c.out = c.err = Stdio::null;
    p.emplace(std::move(Process::spawn(c).value()));
  }
  ~Child() {
    ::kill(p->pid(), SIGKILL);
    p->wait();
  }
  pid_t pid() const { return p->pid(); }
  std::optional<Process> p;
};

// A `sleep` outside the client's tree: started through a shell that exits at once, in a session of its
// own, so it is re-parented away from the test (to init or a subreaper above the test).
struct Stranger {
  Stranger() {
    Command c("setsid");
    c.arg("sh").arg("-c").arg("sleep 60 </dev/null >/dev/null 2>&1 & echo $!");
    auto r = run_to_end(c);
    pid = r && r->success() ? std::stol(r->out) : -1;
  }
  ~Stranger() {
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  long pid = -1;
};

std::string iso(std::time_t t, bool utc, const char* zone = "") {
  std::tm tm{};
  if (utc) ::gmtime_r(&t, &tm);
  else ::localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf) + zone;
}

class JobOwnerTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string project() const { return dir.path().string(); }
  fs::path file(const std::string& id) const { return dir / ".velmir/jobs" / (id + ".json"); }
  void record(const std::string& id, json r) {
    r["job_id"] = id;
    test::write_file(file(id), r.dump());
  }
};

TEST(JobOwnerStatTest, FieldsAreCountedFromTheNamesLastParenthesis) {
  const std::string tail = " S 7 8 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4242 19 20\n";
  auto f = stat_facts("77 (sleep)" + tail);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ppid, 7);
  EXPECT_EQ(f->pgrp, 8);
  EXPECT_EQ(f->start_ticks, 4242u);
  // A name built to shift a naive split.
  auto odd = stat_facts("77 (a) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 9 9 9)" + tail);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->ppid, 7);
  EXPECT_EQ(odd->start_ticks, 4242u);
  EXPECT_EQ(stat_facts("77 (x) S 1 2"), std::nullopt);
  EXPECT_EQ(stat_facts("no parenthesis"), std::nullopt);
  EXPECT_EQ(stat_facts("77 (x) S 99999999999 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4242 19 20"), std::nullopt);
}

// The client's own processes and processes outside its tree, whatever the record says.
TEST_F(JobOwnerTest, TheClientsOwnProcessesAreNeverSignalledAndOthersOnlyOnceConfirmed) {
  Child web;  // a child of the client, as WebKit's processes are
  Stranger stranger;
  ASSERT_GT(stranger.pid, 0);
  const std::string now = iso(std::time(nullptr), false);
  struct Case {
    std::string id;
    long pid;
    std::string error;  // empty: a confirmation is asked
  } cases[] = {
      {"client", ::getpid(), "it is this app's own, and is never signalled"},
      {"web", web.pid(), "it is this app's own, and is never signalled"},
      {"shell", ::getppid(), "it is this app's own, and is never signalled"},
      {"init", 1, "it is this app's own, and is never signalled"},
      {"stranger", stranger.pid, ""},
  };
  for (const auto& c : cases) {
    record(c.id, {{"pid", c.pid}, {"status", "running"}, {"command", "sleep 600"}, {"started_at", now}});
    const std::string before = test::read_file(file(c.id));
    auto r = test::invoke("kill_job", {{"projectPath", project()}, {"jobId", c.id}});
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.id;
      EXPECT_EQ(r.error(), "pid " + std::to_string(c.pid) + " is not job " + c.id + "'s process: " + c.error);
      // A confirmation made up for it changes nothing.
      auto forced = test::invoke(
          "kill_job", {{"projectPath", project()}, {"jobId", c.id}, {"confirmed", std::to_string(c.pid) + ":0"}});
      EXPECT_FALSE(forced.ok()) << c.id;
    } else {
      ASSERT_TRUE(r.ok()) << c.id << ": " << r.error();
      EXPECT_TRUE(r.value().contains("confirm")) << r.value().dump();
    }
    EXPECT_EQ(test::read_file(file(c.id)), before) << c.id;
  }
  EXPECT_TRUE(test::process_running(web.pid()));
  EXPECT_TRUE(test::process_running(::getppid()));

  // The stranger is shown as it is, read from /proc, not as the record tells it.
  auto ask = test::invoke("kill_job", {{"projectPath", project()}, {"jobId", "stranger"}}).value()["confirm"];
  EXPECT_EQ(ask["jobId"], "stranger");
  EXPECT_EQ(ask["pid"], stranger.pid);
  EXPECT_EQ(ask["command"], "sleep 60");
  EXPECT_EQ(ask["user"], describe_process(static_cast<pid_t>(stranger.pid))->user);
  EXPECT_NEAR(ask["startedAt"].get<double>(), static_cast<double>(std::time(nullptr)), 30);
  const std::string token = ask["token"];
  // A token of another start is the answer to another process: asked again, nothing signalled.
  auto stale = test::invoke(
      "kill_job",
      {{"projectPath", project()}, {"jobId", "stranger"}, {"confirmed", std::to_string(stranger.pid) + ":1"}});
  EXPECT_TRUE(stale.ok() && stale.value().contains("confirm"));
  EXPECT_TRUE(test::process_running(stranger.pid));
  auto killed = test::invoke("kill_job", {{"projectPath", project()}, {"jobId", "stranger"}, {"confirmed", token}});
  ASSERT_TRUE(killed.ok()) << killed.error();
  EXPECT_EQ(killed.value(), "killed stranger (pid " + std::to_string(stranger.pid) + ")");
  EXPECT_TRUE(wait_until([&] { return !test::process_running(stranger.pid); }));
  EXPECT_EQ(json::parse(test::read_file(file("stranger")))["cancel_requested"], true);
}

TEST_F(JobOwnerTest, AReusedPidIsShownWithTheProcessThatHoldsItNow) {
  // The job's own process is gone and an unrelated one holds its pid: the record's command is not what
  // the user is asked about.
  Stranger now_holding;
  ASSERT_GT(now_holding.pid, 0);
  record("old", {{"pid", now_holding.pid}, {"status", "running"}, {"command", "npm run dev"}});
  auto r = test::invoke("kill_job", {{"projectPath", project()}, {"jobId", "old"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["confirm"]["command"], "sleep 60");
  EXPECT_TRUE(test::process_running(now_holding.pid));
}

// A run's jobs: daemonised by the agent, they stay below the run's supervisor and are killed at once,
// whatever started_at holds; the listing follows status and pid only.
TEST(JobOwnerRunTest, ADaemonisedJobOfARunIsKilledWithoutAskingWhateverItsStartedAtSays) {
  test::AgentHome h;
  test::RecordingSink sink;
  ASSERT_TRUE(test::invoke("run_task", {{"task", "!job=60"}, {"projectPath", h.project().string()}}, &sink).ok());
  ASSERT_TRUE(
      sink.wait_for([](auto& ev) { return !ev.empty() && ev.back().payload.value("type", "") == "complete"; }, 60000));
  // The agent has exited; its job, started in a session of its own, now hangs from the supervisor.
  json job;
  for (auto& e : test::react_events(sink))
    if (e["type"] == "tool_result") job = json::parse(e["content"].get<std::string>())["jobs"][0];
  const pid_t pid = job["pid"];
  const std::string id = job["job_id"];
  const fs::path file = h.project() / ".velmir/jobs" / (id + ".json");
  ASSERT_TRUE(wait_until([&] {
    auto f = process_stat(pid);
    return f && is_live_run_supervisor(f->ppid);
  })) << "the job was not re-parented to its run's supervisor";
  const pid_t supervisor = process_stat(pid)->ppid;
  EXPECT_NE(process_stat(pid)->pgrp, ::getpgrp());

  const std::time_t t = std::time(nullptr);
  const json started_at[] = {iso(t, true),
                             iso(t - 8 * 3600, true),
                             iso(t, false),
                             iso(t, true, "Z"),
                             iso(t, false, "+08:00"),
                             1714557600,
                             1714557600.5,
                             nullptr};
  for (const auto& s : started_at) {
    json r = job;
    if (s.is_null()) r.erase("started_at");
    else r["started_at"] = s;
    test::write_file(file, r.dump());
    auto list = test::invoke("list_jobs", {{"projectPath", h.project().string()}});
    ASSERT_EQ(list.value().size(), 1u);
    EXPECT_EQ(list.value()[0]["status"], "running") << s;
    EXPECT_EQ(test::read_file(file), r.dump()) << s << ": a live job was rewritten";
    EXPECT_EQ(process_owner(pid), ProcessOwner::run) << s;
  }
  auto killed = test::invoke("kill_job", {{"projectPath", h.project().string()}, {"jobId", id}});
  ASSERT_TRUE(killed.ok()) << killed.error();
  EXPECT_EQ(killed.value(), "killed " + id + " (pid " + std::to_string(pid) + ")");
  EXPECT_TRUE(wait_until([&] { return !test::process_running(pid); }));
  // Nothing of the run is left: the supervisor reaped the job, left, and was reaped in turn.
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(supervisor)); }));
  EXPECT_FALSE(is_live_run_supervisor(supervisor));

  // The job is over: the next listing says so; a "backgrounded" record is never probed or rewritten.
  json bg = job;
  bg["job_id"] = "bg";
  bg["status"] = "backgrounded";
  test::write_file(h.project() / ".velmir/jobs/bg.json", bg.dump());
  auto list = test::invoke("list_jobs", {{"projectPath", h.project().string()}});
  std::map<std::string, std::string> status;
  for (const auto& j : list.value()) status[j["job_id"]] = j["status"];
  EXPECT_EQ(status[id], "interrupted");
  EXPECT_EQ(status["bg"], "backgrounded");
  EXPECT_EQ(test::read_file(h.project() / ".velmir/jobs/bg.json"), bg.dump());
}

}  // namespace
}  // namespace velmir
