// A task's child misbehaving in every way a crashed or runaway agent can: the run still forwards what
// it got, ends with one "complete", and never stalls.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "commands/task_runner.h"
#include "integration/agent_home.h"
#include "lib/dispatch.h"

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
      "print('{\"type\": \"done\"}', flush=True)\n");
  ASSERT_EQ(events.size(), 200002u);
  EXPECT_EQ(events.front()["type"], "done");
  EXPECT_EQ(events[1], (json{{"type", "error"}, {"message", std::string(100, 'w')}, {"session_id", "s"}}));
  EXPECT_EQ(events.back(), kComplete);
}

TEST(FaultAgentChildTest, HundredMegabyteLineArrivesWholeAndTheRunGoesOn) {
  auto events = run_python(
      "import sys\n"
      "w = sys.stdout.write\n"
      "w('{\"type\": \"seg_content\", \"content\": \"'); w('x' * 100000000); w('\"}\\n')\n"
      "w('{\"type\": \"after\"}\\n')\n");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["content"].get_ref<const std::string&>().size(), 100000000u);
  EXPECT_EQ(events[1]["type"], "after");
  EXPECT_EQ(events[2], kComplete);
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
    ASSERT_TRUE(dispatch_command(name, args, [&](CommandResult r) { answers.add(std::move(r)); }, state, services));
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
    json args = {{"task", "!iterations=2"}, {"projectPath", h.project().string()}, {"sessionId", "run" + std::to_string(i)}};
    ASSERT_TRUE(dispatch_command("run_task", args, [&](CommandResult r) { answers.add(std::move(r)); }, state, services));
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
