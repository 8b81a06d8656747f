// Background jobs on real files and real processes: listing with liveness, reading logs, killing.
#include "commands/jobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <thread>

#include "commands/jobs/job_checks.h"
#include "integration/agent_home.h"
#include "runtime/process.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::write_file;

// Each test gets a temporary project folder. Job records are files under .velmir/jobs in it.
class JobsTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string project() const { return dir.path().string(); }
  fs::path job_file(const std::string& name) const { return dir.path() / ".velmir/jobs" / name; }
  void job(const std::string& name, const std::string& content) { write_file(job_file(name), content); }
  // Checks that listing succeeded, without stopping the test, and returns the records as a JSON
  // array.
  json listed() {
    auto r = list_jobs(project());
    EXPECT_TRUE(r.ok());
    return json(r.value());
  }
};

// The current local time as the agent writes started_at.
std::string started_now() {
  // Local time with no zone suffix, e.g. "2024-05-01T10:00:00" in form.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// A real process to probe and kill. Its streams are not the test's, so the test's output ends with it.
// A `sleep` started as a run is, below a run supervisor: a process Kill may signal unasked.
struct Sleeper {
  // The spawned process p is the run supervisor, and the sleep runs below it. The first line the
  // supervisor reports is the sleep's own pid, which pid_ keeps.
  Sleeper() {
    Command c("sleep");
    c.arg("60");
    c.out = c.err = Stdio::null;
    c.supervisor = run_supervisor_program();
    p.emplace(std::move(Process::spawn(c).value()));
    pid_ = report_line();
  }
  // Kills the sleep by its reported pid and then waits for the supervisor. This is skipped after
  // wait(), so a pid that has already been reaped is never signalled.
  ~Sleeper() {
    if (!reaped) {
      ::kill(static_cast<pid_t>(pid_), SIGKILL);
      p->wait();
    }
  }
  long pid() const { return pid_; }
  // The sleep's wait status, as its supervisor reports it.
  int wait() {
    // Set first so the destructor never signals a pid that was already reaped.
    reaped = true;
    // The supervisor's second report line is the sleep's wait status.
    const long status = report_line();
    p->wait();
    return static_cast<int>(status);
  }
  // Reads bytes up to a newline or end of stream. An empty line, as at a closed pipe, gives -1.
  long report_line() {
    std::string line;
    char c = 0;
    while (::read(p->report_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
    return line.empty() ? -1 : std::stol(line);
  }
  std::optional<Process> p;
  long pid_ = -1;
  bool reaped = false;
};

// Only lowercase ".json" files with a non-empty stem whose content is an object or null are
// listed. notes.txt, A.JSON, ".json", broken, array, string and deep are all dropped. A missing
// job_id comes from the file stem: "a.b.json" gives "a.b", and null gives an object holding only
// job_id.
TEST_F(JobsTest, ListTakesJsonFilesOnlyAndFillsMissingIds) {
  EXPECT_EQ(listed(), json::array());
  job("notes.txt", "{}");
  job("A.JSON", "{}");
  job(".json", "{}");
  job("broken.json", "{");
  job("array.json", "[1]");
  job("text.json", "\"running\"");
  job("a.b.json", R"({"status": "completed"})");
  job("nul.json", "null");
  job("deep.json", std::string(200000, '[') + std::string(200000, ']'));  // too deep to write back
  auto list = listed();
  ASSERT_EQ(list.size(), 2u) << list;
  std::set<json> got(list.begin(), list.end());
  EXPECT_EQ(got, (std::set<json>{{{"job_id", "a.b"}, {"status", "completed"}}, {{"job_id", "nul"}}}));
  // Only a status change writes the file.
  EXPECT_EQ(test::read_file(job_file("a.b.json")), R"({"status": "completed"})");
}

// Running records whose pid is 0, negative, a float, beyond int64, or a string have no live
// process and become interrupted. The record with no pid keeps its numeric job_id. The completed
// record is not probed.
TEST_F(JobsTest, RunningJobsWithoutALiveProcessBecomeInterrupted) {
  Sleeper alive;
  job("alive.json",
      json({{"job_id", "alive"}, {"status", "running"}, {"pid", alive.pid()}, {"started_at", started_now()}}).dump());
  job("bg.json", R"({"job_id": "bg", "status": "completed", "pid": 0})");
  const std::vector<std::string> dead_pids = {"0", "-5", "12.0", "9223372036854775808", "\"7\""};
  for (size_t i = 0; i < dead_pids.size(); ++i)
    job("d" + std::to_string(i) + ".json",
        R"({"status": "running", "zeta": [1, {"b": 2, "a": 1}], "pid": )" + dead_pids[i] + "}");
  job("nopid.json", R"({"status": "running", "job_id": 5})");

  // Taken before listing. finished_at is in whole seconds, so the check allows one second below
  // this.
  const auto before = std::chrono::system_clock::now();
  auto list = listed();
  std::map<std::string, json> by_file;
  // The no-pid record has the numeric job_id 5, so it is keyed by hand. The d records have no
  // job_id and get it from their file names.
  for (auto& j : list) by_file[j["job_id"].is_string() ? j["job_id"].get<std::string>() : "nopid"] = j;
  EXPECT_EQ(by_file["alive"]["status"], "running");
  EXPECT_EQ(by_file["bg"]["status"], "completed");
  EXPECT_EQ(by_file["nopid"]["job_id"], 5);
  EXPECT_EQ(by_file["nopid"]["status"], "interrupted");
  for (size_t i = 0; i < dead_pids.size(); ++i) {
    const std::string id = "d" + std::to_string(i);
    EXPECT_EQ(by_file[id]["status"], "interrupted") << dead_pids[i];
    // Each rewritten record matches the listed one and is written as a compact dump with sorted
    // keys. That is why finished_at, sorting before job_id, pid and status, comes first, and why
    // zeta's inner object is reordered.
    const std::string written = test::read_file(job_file(id + ".json"));
    json on_disk = json::parse(written);
    EXPECT_EQ(on_disk, by_file[id]);
    // Compact, keys in byte order, unknown keys kept.
    EXPECT_EQ(written, on_disk.dump());
    EXPECT_TRUE(written.starts_with(R"({"finished_at":)")) << written;
    EXPECT_EQ(on_disk["zeta"], json::parse(R"([1, {"a": 1, "b": 2}])"));
    EXPECT_GE(on_disk["finished_at"].get<int64_t>(),
              std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count() - 1);
  }
  // A record that is not running is left byte for byte, spacing included.
  EXPECT_EQ(test::read_file(job_file("bg.json")), R"({"job_id": "bg", "status": "completed", "pid": 0})");
}

// Records sort by started_at text, newest first, so "2024-05-02..." precedes "2024-05-01...". The
// order of the numeric and missing started_at records is not pinned beyond neither coming first.
TEST_F(JobsTest, ListSortsByStartTextNewestFirst) {
  job("old.json", R"({"started_at": "2024-05-01T10:00:00"})");
  job("new.json", R"({"started_at": "2024-05-02T09:00:00"})");
  job("num.json", R"({"started_at": 5})");
  job("none.json", R"({})");
  auto list = listed();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["job_id"], "new");
  EXPECT_EQ(list[1]["job_id"], "old");
  EXPECT_NE(list[2]["job_id"], "new");
}

// Each case hits a different check. The answers ending in ": " are matched as prefixes because an
// OS or parser message follows them.
TEST_F(JobsTest, ReadLogChecksInOrder) {
  test::TempDir outside;
  write_file(outside / "x.log", "secret");
  write_file(dir / "logs/ok.log", "line 1\nline 2\n");
  // A link inside logs that points outside the project resolves out of it and is refused.
  fs::create_symlink(outside / "x.log", dir / "logs/link.log");
  fs::create_directories(dir.path().parent_path() / (dir.path().filename().string() + "2"));
  job("ok.json", R"({"log_path": "logs/ok.log"})");
  job("abs.json", json({{"log_path", (dir / "logs/ok.log").string()}}).dump());
  // A relative path whose ".." climbs out of the project to the outside folder is refused.
  job("up.json", json({{"log_path", "../" + outside.path().filename().string() + "/x.log"}}).dump());
  job("link.json", R"({"log_path": "logs/link.log"})");
  job("gone.json", R"({"log_path": "logs/none.log"})");
  // log_path present but not a string.
  job("nolog.json", R"({"log_path": 3})");
  job("meta.json", "{");
  // The metadata is valid JSON but nested beyond the parser's 512-level limit, and that is
  // reported as invalid metadata.
  job("deep.json", R"({"log_path": "logs/ok.log", "x": )" + std::string(200000, '[') + std::string(200000, ']') + "}");
  // A lone 0xFF byte is not valid UTF-8, so reading the log fails.
  write_file(dir / "logs/bad.log", "\xFF");
  job("bad.json", R"({"log_path": "logs/bad.log"})");

  struct Case {
    std::string id, answer;  // answers ending in ": " are prefixes
  } cases[] = {
      {"ok", "line 1\nline 2\n"},
      {"abs", "line 1\nline 2\n"},
      {"up", "job log escapes the project"},
      {"link", "job log escapes the project"},
      {"gone", "log path error: "},
      {"nolog", "job has no log_path"},
      {"meta", "invalid job metadata: "},
      {"deep", "invalid job metadata: JSON nested deeper than 512 levels"},
      {"missing", "job not found: "},
      {"bad", "read job log failed: "},
      {"", "invalid job id"},
      {std::string(81, 'a'), "invalid job id"},
      {"a.b", "invalid job id"},
      {"../ok", "invalid job id"},
      {"é", "invalid job id"},
  };
  // The last five ids, empty, 81 characters, containing a dot, a slash or a non-ASCII letter, are
  // rejected as invalid before any file is looked up.
  for (const auto& c : cases) {
    auto r = read_job_log(project(), c.id);
    std::string got = r.ok() ? r.value().get<std::string>() : r.error();
    if (c.answer.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.answer)) << c.id << " -> " << got;
    } else {
      EXPECT_EQ(got, c.answer) << c.id;
    }
  }
  // A project folder that does not exist answers job not found.
  EXPECT_TRUE(read_job_log(project() + "/nowhere", "ok").error().starts_with("job not found: "));
}

// The log is 2 bytes of "é" plus 199999 bytes of "b". The answer is the header plus the b's only,
// so the two-byte character is dropped whole and never split.
TEST_F(JobsTest, ReadLogAnswersTheTailOfALongLog) {
  std::string log = "\xC3\xA9" + std::string(199'999, 'b');
  write_file(dir / "big.log", log);
  job("big.json", R"({"log_path": "big.log"})");
  EXPECT_EQ(read_job_log(project(), "big").value(), "[log tail, truncated]\n" + std::string(199'999, 'b'));
}

// Kill signals the sleep with SIGKILL, as the supervisor's report shows. It adds cancel_requested
// and an integer stopped_at, and leaves status and unknown keys as they were.
TEST_F(JobsTest, KillSendsKillAndMarksTheRecord) {
  Sleeper target;
  const std::string record =
      json({{"job_id", "abc"}, {"pid", target.pid()}, {"status", "running"}, {"x", 1}, {"started_at", started_now()}})
          .dump();
  job("abc.json", record);
  auto r = kill_job(project(), "abc");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "killed abc (pid " + std::to_string(target.pid()) + ")");
  int status = target.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  json on_disk = json::parse(test::read_file(job_file("abc.json")));
  EXPECT_EQ(on_disk["cancel_requested"], true);
  EXPECT_TRUE(on_disk["stopped_at"].is_number_integer());
  EXPECT_EQ(on_disk["status"], "running");
  EXPECT_EQ(on_disk["x"], 1);

  // The process is gone now: kill fails and the file stays as it is.
  const std::string after = test::read_file(job_file("abc.json"));
  // The pid has been reaped, so a second kill fails without rewriting the record.
  EXPECT_EQ(kill_job(project(), "abc").error(),
            "job abc is not running (pid " + std::to_string(target.pid()) + " is gone)");
  EXPECT_EQ(test::read_file(job_file("abc.json")), after);
}

// A pid that is not an int64 integer, or a record that is not an object, gives "job has no pid".
// Integers of 0 or below give "invalid pid". The file is never touched.
TEST_F(JobsTest, KillRefusesRecordsWithoutAUsablePid) {
  struct Case {
    std::string record, error;
  } cases[] = {
      {R"({"pid": 9223372036854775808})", "job has no pid"},
      {R"({"pid": 12.0})", "job has no pid"},
      {R"({"pid": "12"})", "job has no pid"},
      {R"({})", "job has no pid"},
      {R"([])", "job has no pid"},
      {R"({"pid": -1})", "invalid pid"},
      {R"({"pid": 0})", "invalid pid"},
  };
  for (const auto& c : cases) {
    job("j.json", c.record);
    EXPECT_EQ(kill_job(project(), "j").error(), c.error) << c.record;
    EXPECT_EQ(test::read_file(job_file("j.json")), c.record);
  }
  EXPECT_EQ(kill_job(project(), "a/b").error(), "invalid job id");
}

// The three cases link the record itself, the jobs folder, or the whole .velmir folder to files
// outside.
TEST_F(JobsTest, LinkedRecordsAndFoldersAreReportedButNeverWritten) {
  // A cloned project can carry links: the listing and a kill still report through them, but every
  // rewrite stays inside the project's own folders.
  test::TempDir outside;
  const std::string gone = R"({"pid": 0, "status": "running"})";
  write_file(outside / "target.json", gone);
  write_file(outside / "jobs/far.json", gone);
  write_file(outside / "velmir/jobs/deep.json", gone);

  struct Case {
    std::string what;
    std::function<void(const fs::path& project)> plant;
    fs::path outside_file;
  } cases[] = {
      {"record",
       [&](const fs::path& p) {
         fs::create_directories(p / ".velmir/jobs");
         fs::create_symlink(outside / "target.json", p / ".velmir/jobs/target.json");
       },
       outside / "target.json"},
      {"jobs folder",
       [&](const fs::path& p) {
         fs::create_directories(p / ".velmir");
         fs::create_directory_symlink(outside / "jobs", p / ".velmir/jobs");
       },
       outside / "jobs/far.json"},
      {".velmir folder", [&](const fs::path& p) { fs::create_directory_symlink(outside / "velmir", p / ".velmir"); },
       outside / "velmir/jobs/deep.json"},
  };
  // Each case uses a fresh project. The listing follows the link and reports the pid-0 record as
  // interrupted, yet the outside file keeps its bytes.
  for (const auto& c : cases) {
    test::TempDir project;
    c.plant(project.path());
    auto list = list_jobs(project.path().string());
    ASSERT_TRUE(list.ok()) << c.what;
    ASSERT_EQ(list.value().size(), 1u) << c.what;
    EXPECT_EQ(list.value()[0]["status"], "interrupted") << c.what;
    EXPECT_EQ(test::read_file(c.outside_file), gone) << c.what;

    // The outside file then names a live sleep. Kill follows the link and signals it, but
    // cancel_requested is never written outside.
    Sleeper target;
    const std::string record = json({{"pid", target.pid()}, {"started_at", started_now()}}).dump();
    write_file(c.outside_file, record);
    // The job id is the outside file's stem, since the link inside the project carries the same
    // name.
    const std::string id = c.outside_file.stem().string();
    EXPECT_EQ(kill_job(project.path().string(), id).value(),
              "killed " + id + " (pid " + std::to_string(target.pid()) + ")");
    EXPECT_TRUE(WIFSIGNALED(target.wait())) << c.what;
    EXPECT_EQ(test::read_file(c.outside_file), record) << c.what;
    // Restores the pid-0 record for the next case.
    write_file(c.outside_file, gone);
  }

  // A project opened through a link of the user's own is the project: its records are rewritten.
  job("mine.json", gone);
  // A link the user opens as the project path resolves to the project itself, so listing through
  // it rewrites mine.json as interrupted.
  const fs::path via = outside / "via";
  fs::create_directory_symlink(dir.path(), via);
  ASSERT_EQ(list_jobs(via.string()).value()[0]["status"], "interrupted");
  EXPECT_EQ(json::parse(test::read_file(job_file("mine.json")))["status"], "interrupted");
}

TEST_F(JobsTest, ReadLogNeverAnswersAFileOutsideWhileItsPathIsSwapped) {
  // Another process in the project flips the log between a file and a link to a file outside; the
  // read either gets the file inside or an error, never the outside content.
  test::TempDir outside;
  write_file(outside / "secret.log", "SECRET");
  write_file(dir / "logs/x.log", "inside");
  job("x.json", R"({"log_path": "logs/x.log"})");
  const fs::path log = dir / "logs/x.log";
  std::atomic<bool> stop{false};
  // Swaps the log between a link to the outside file and a regular file, each put in place by
  // rename, so the log path never goes missing between reads.
  std::thread swapper([&] {
    const fs::path file = dir / "logs/.file", link = dir / "logs/.link";
    while (!stop) {
      fs::create_symlink(outside / "secret.log", link);
      fs::rename(link, log);
      write_file(file, "inside");
      fs::rename(file, log);
    }
  });
  int inside = 0, refused = 0, leaked = 0;
  // Across 20000 reads, every answer must be the inside content or the escape error. Each outcome
  // is expected at least once, which shows both states were read.
  for (int i = 0; i < 20000; ++i) {
    auto r = read_job_log(project(), "x");
    if (r.ok() && r.value() == "inside") ++inside;
    else if (!r.ok() && r.error() == "job log escapes the project") ++refused;
    else ++leaked;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
  EXPECT_GT(inside, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(JobsTest, ReadLogChecksLongLogsWholeAndKeepsOnlyTheTail) {
  // Characters cut by every read of the file, and a bad byte long before the tail.
  std::string log;
  while (log.size() < 3 * kJobLogTailBytes) log += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  write_file(dir / "long.log", log);
  job("long.json", R"({"log_path": "long.log"})");
  EXPECT_EQ(read_job_log(project(), "long").value(), job_log_tail(log));

  // The bad byte sits at offset 1, far before the tail, and still fails the read. The whole file
  // is validated, not only the part returned.
  write_file(dir / "bad.log", "x\xFF" + std::string(kJobLogTailBytes * 2, 'b'));
  job("bad.json", R"({"log_path": "bad.log"})");
  EXPECT_EQ(read_job_log(project(), "bad").error(), "read job log failed: stream did not contain valid UTF-8");
  // A log ending in two bytes of a three-byte character is rejected too.
  write_file(dir / "cut.log", std::string(kJobLogTailBytes, 'b') + "\xE2\x82");
  job("cut.json", R"({"log_path": "cut.log"})");
  EXPECT_EQ(read_job_log(project(), "cut").error(), "read job log failed: stream did not contain valid UTF-8");

  // A pipe where the log should be answers at once.
  ASSERT_EQ(::mkfifo((dir / "pipe.log").c_str(), 0600), 0);
  job("pipe.json", R"({"log_path": "pipe.log"})");
  EXPECT_EQ(read_job_log(project(), "pipe").error(), "read job log failed: not a regular file");
}

// The run's tool_result lists exactly one job. That job is then listed as running, has its log
// read, and is killed through invoke.
TEST(AgentJobsTest, JobsStartedByTheAgentAreListedReadAndKilled) {
  test::AgentHome h;
  test::RecordingSink sink;
  ASSERT_TRUE(test::invoke("run_task", {{"task", "!job=60"}, {"projectPath", h.project().string()}}, &sink).ok());
  ASSERT_TRUE(
      sink.wait_for([](auto& ev) { return !ev.empty() && ev.back().payload.value("type", "") == "complete"; }, 60000));
  json result;
  for (auto& e : test::react_events(sink))
    if (e["type"] == "tool_result") result = json::parse(e["content"].get<std::string>());
  ASSERT_EQ(result["jobs"].size(), 1u);
  const std::string id = result["jobs"][0]["job_id"];

  auto list = test::invoke("list_jobs", {{"projectPath", h.project().string()}});
  ASSERT_EQ(list.value().size(), 1u);
  EXPECT_EQ(list.value()[0]["status"], "running");
  auto log = test::invoke("read_job_log", {{"projectPath", h.project().string()}, {"jobId", id}});
  // The log may still be empty when first read, so it is polled up to 100 times, 50 ms apart.
  for (int i = 0; i < 100 && log.ok() && log.value() == ""; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = test::invoke("read_job_log", {{"projectPath", h.project().string()}, {"jobId", id}});
  }
  EXPECT_EQ(log.value(), "job started\n");

  ASSERT_TRUE(test::invoke("kill_job", {{"projectPath", h.project().string()}, {"jobId", id}}).ok());
  const long pid = result["jobs"][0]["pid"];
  // Waits up to about five seconds for the killed pid to disappear.
  for (int i = 0; i < 100 && test::process_running(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(test::process_running(pid));
}

}  // namespace
}  // namespace velmir
