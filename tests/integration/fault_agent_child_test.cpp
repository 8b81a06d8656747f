// A task's child misbehaving in every way a crashed or runaway agent can: the run still forwards what
// it got, ends with one "complete", and never stalls.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "bridge/dispatch.h"
#include "commands/tasks/task_runner.h"
#include "integration/agent_home.h"

namespace velmir {
namespace {

using nlohmann::json;
using test::react_events;
using test::RecordingSink;

std::vector<json> run_python(const std::string& program, const std::string& session = "s") {
  Command child("python3");
  child.arg("-c").arg(program);
  RecordingSink sink;
  RunControl control;
  auto [tx, rx] = OneShot<uint32_t>::make();
  run_task_child(child, session, sink, control, std::move(tx));
  EXPECT_TRUE(control.finished());
  return react_events(sink);
}

json output(const std::string& content) { return {{"type", "output"}, {"content", content}, {"session_id", "s"}}; }
const json kComplete = {{"type", "complete"}, {"session_id", "s"}};

TEST(FaultAgentChildTest, CrashesAndSilentExitsEndWithComplete) {
  struct Case {
    const char* what;
    const char* program;
    std::vector<json> expected;
  } cases[] = {
      {"killed in the middle of a line",
       "import os, sys\n"
       "sys.stdout.write('{\"type\": \"a\"}\\n{\"type\": \"partial\", \"cont'); sys.stdout.flush()\n"
       "os.kill(os.getpid(), 9)\n",
       {{{"type", "a"}, {"session_id", "s"}}, output("{\"type\": \"partial\", \"cont"), kComplete}},
      {"killed before printing", "import os; os.kill(os.getpid(), 9)", {kComplete}},
      {"exits without output", "import sys; sys.exit(3)", {kComplete}},
      {"closes its output and lingers",
       "import os, time\nprint('{\"type\": \"x\"}', flush=True)\nos.close(1); os.close(2)\ntime.sleep(0.5)\n",
       {{{"type", "x"}, {"session_id", "s"}}, kComplete}},
      {"writes invalid UTF-8 and NUL",
       "import sys\nsys.stdout.buffer.write(b'\\xff\\xfe{\\x00}\\n'); sys.stdout.flush()\n",
       {output("\xEF\xBF\xBD\xEF\xBF\xBD{\n}"), kComplete}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_python(c.program), c.expected) << c.what;
}

TEST(FaultAgentChildTest, StandardErrorFloodOfTwentyMegabytes) {
  // 200,000 lines on standard error while standard output stays open, then one event on it.
  auto events = run_python(
      "import sys\n"
      "line = 'w' * 100 + '\\n'\n"
      "for i in range(200000): sys.stderr.write(line)\n"
      "sys.stderr.flush()\n"
      "print('{\"type\": \"task_end\"}', flush=True)\n");
  ASSERT_EQ(events.size(), 200002u);
  EXPECT_EQ(events.front()["type"], "task_end");
  EXPECT_EQ(events[1], (json{{"type", "error"}, {"message", std::string(100, 'w')}, {"session_id", "s"}}));
  EXPECT_EQ(events.back(), kComplete);
}

// The peak resident size since the last reset_peak_memory(), in bytes.
void reset_peak_memory() { test::write_file("/proc/self/clear_refs", "5"); }
size_t peak_memory() {
  std::istringstream in(test::read_file("/proc/self/status"));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

TEST(FaultAgentChildTest, TwoHundredMegabyteLinesAreCutAndReadInBoundedMemory) {
  // A JSON line on standard output and a line of two-byte characters on standard error, both 200 MB,
  // each followed by an ordinary line; written in pieces as a runaway tool's output would be.
  reset_peak_memory();
  [[maybe_unused]] const size_t before = peak_memory();
  auto events = run_python(
      "import sys\n"
      "out, err = sys.stdout.buffer, sys.stderr.buffer\n"
      "out.write(b'{\"type\": \"seg_content\", \"content\": \"')\n"
      "for i in range(200): out.write(b'x' * 1000000)\n"
      "out.write(b'\"}\\r\\n{\"type\": \"after\"}\\n'); out.flush()\n"
      "err.write(b'w')\n"
      "for i in range(100): err.write(b'\\xc3\\xa9' * 1000000)\n"
      "err.write(b'\\nplain warning\\n'); err.flush()\n");
  const size_t peak = peak_memory();

  const size_t kShown = size_t{1} << 20;
  const std::string start = R"({"type": "seg_content", "content": ")";
  ASSERT_EQ(events.size(), 5u);
  EXPECT_TRUE(events[0] == output(start + std::string(kShown - start.size(), 'x') + "… [" +
                                  std::to_string(start.size() + 200000000 + 2 - kShown) + " bytes not shown]"));
  EXPECT_EQ(events[1], (json{{"type", "after"}, {"session_id", "s"}}));
  // The cut falls before the character that byte 1 MiB is part of.
  std::string shown_err = "w";
  for (size_t i = 0; i < (kShown - 1) / 2; ++i) shown_err += "\u00e9";
  const json cut_err = {
      {"type", "error"},
      {"message", shown_err + "… [" + std::to_string(200000001 - shown_err.size()) + " bytes not shown]"},
      {"session_id", "s"}};
  EXPECT_TRUE(events[2] == cut_err);
  EXPECT_EQ(events[3], (json{{"type", "error"}, {"message", "plain warning"}, {"session_id", "s"}}));
  EXPECT_EQ(events[4], kComplete);
  ASSERT_GT(peak, 0u);
  // An event line is held whole up to its 64 MiB limit, and no further. (The kernel's counters lag a
  // little: the peak can read slightly below the figure before.) AddressSanitizer keeps freed blocks in
  // quarantine, up to 256 MiB, so there the peak says nothing about what the reader holds.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(peak > before ? peak - before : 0, size_t{96} << 20) << "the reader held on to the long lines";
#endif
}

// Answers counted from any thread.
struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<CommandResult> got;
  void add(CommandResult r) {
    std::lock_guard lock(mu);
    got.push_back(std::move(r));
    cv.notify_all();
  }
  bool wait(size_t n, int seconds) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return got.size() >= n; });
  }
};

TEST(FaultAgentChildTest, FiftyCommandsInFlightAllAnswer) {
  test::AgentHome h;
  test::write_file(h.project() / ".velmir/jobs/j.json", R"({"status":"completed","log_path":"j.log"})");
  test::write_file(h.project() / "j.log", "log");
  RecordingSink sink;
  test::RecordingOpener opener;
  test::ScriptedPicker picker;
  Services services{sink, opener, picker};
  AppState state;
  const std::string project = h.project().string();
  const std::pair<const char*, json> mix[] = {
      {"list_jobs", {{"projectPath", project}}},
      {"read_job_log", {{"projectPath", project}, {"jobId", "j"}}},
      {"get_session_list", {{"projectPath", project}}},
      {"get_session_messages", {{"projectPath", project}, {"sessionId", "none"}}},
      {"list_user_skills", json::object()},
      {"quick_check_environment", json::object()},
      {"get_config", json::object()},
      {"get_recent_projects", json::object()},
      {"create_session", {{"projectPath", project}, {"task", "t"}}},
      {"read_job_log", {{"projectPath", project}, {"jobId", "../j"}}},
  };
  Answers answers;
  for (int i = 0; i < 50; ++i) {
    const auto& [name, args] = mix[i % std::size(mix)];
    ASSERT_TRUE(dispatch_command(
        name, args, [&](CommandResult r) { answers.add(std::move(r)); }, state, services));
  }
  ASSERT_TRUE(answers.wait(50, 120));
  std::lock_guard lock(answers.mu);
  size_t errors = 0;
  for (const auto& r : answers.got) errors += !r.ok();
  EXPECT_EQ(errors, 5u);  // only the five refused job ids
}

TEST(FaultAgentChildTest, TwentyTaskRunsInDifferentSessionsAllComplete) {
  test::AgentHome h;
  RecordingSink sink;
  test::RecordingOpener opener;
  test::ScriptedPicker picker;
  Services services{sink, opener, picker};
  AppState state;
  Answers answers;
  for (int i = 0; i < 20; ++i) {
    json args = {
        {"task", "!iterations=2"}, {"projectPath", h.project().string()}, {"sessionId", "run" + std::to_string(i)}};
    ASSERT_TRUE(dispatch_command(
        "run_task", args, [&](CommandResult r) { answers.add(std::move(r)); }, state, services));
  }
  ASSERT_TRUE(answers.wait(20, 120));
  for (const auto& r : answers.got) EXPECT_EQ(r.value(), "started");
  ASSERT_TRUE(sink.wait_for(
      [](const auto& events) {
        size_t n = 0;
        for (const auto& e : events) n += e.payload.is_object() && e.payload.value("type", "") == "complete";
        return n >= 20;
      },
      180000));
  std::set<std::string> completed;
  for (const auto& e : react_events(sink))
    if (e["type"] == "complete") completed.insert(e["session_id"].get<std::string>());
  EXPECT_EQ(completed.size(), 20u);
}

}  // namespace
}  // namespace velmir
