// Nothing an embedded script creates or writes goes through a link. Every script runs once with an audit
// hook that logs each write made by the script's own code; then a hostile link is planted at each logged
// path in turn (dangling, and to a file outside) and the script runs again. A write added to any script
// is walked the same way.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "integration/agent_home.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Write {
  std::string op;
  fs::path path;
  bool safe;
};

struct Script {
  const char* name;
  // Runs the script's command; true when it did its work.
  std::function<bool(const test::AgentHome&)> run;
};

bool task_runs(const test::AgentHome& h) {
  test::RecordingSink sink;
  if (!test::invoke("run_task", {{"task", "walk"}, {"projectPath", h.project().string()}, {"sessionId", "w"}}, &sink)
           .ok())
    return false;
  sink.wait_for(
      [](auto& ev) {
        for (auto& e : ev)
          if (e.payload.is_object() && e.payload.value("type", "") == "complete") return true;
        return false;
      },
      60000);
  return test::count_type(test::react_events(sink), "done") == 1;
}

const Script kScripts[] = {
    {"task_runner.py", task_runs},
    {"session_create.py",
     [](const test::AgentHome& h) {
       auto r = test::invoke("create_session", {{"projectPath", h.project().string()}, {"task", "walk"}});
       return r.ok() && !json(r.value()).value("sessionId", "").empty();
     }},
    {"validate_api_key.py",
     [](const test::AgentHome&) {
       auto r = test::invoke("validate_api_key", {{"apiKey", "sk-walk"}, {"model", "stub-ok"}});
       return r.ok() && json(r.value()) == json{{"valid", true}};
     }},
};

class ScriptWritesTest : public ::testing::Test {
 protected:
  // Runs a script with the hook and returns the writes its own code made.
  std::vector<Write> run_logged(const Script& script, bool& ok) {
    fs::remove(log_);
    ok = script.run(home_);
    std::vector<Write> writes;
    std::istringstream in(test::read_file(log_));
    for (std::string line; std::getline(in, line);) {
      json r = json::parse(line);
      writes.push_back({r["op"], r["path"].get<std::string>(), r["safe"]});
    }
    return writes;
  }

  test::AgentHome home_;
  test::TempDir outside_;
  fs::path log_ = outside_ / "writes.log";
  test::ScopedEnv audit_{"VELMIR_WRITE_AUDIT", log_.string()};
  test::ScopedEnv path_{"PYTHONPATH", (test::source_dir() / "tests/fixtures/agent/deps").string() + ":" +
                                          (test::source_dir() / "tests/fixtures/write_audit").string()};
};

TEST_F(ScriptWritesTest, NoScriptWritesThroughALinkAtAnyPathItWrites) {
  std::vector<fs::path> all;
  for (const auto& script : kScripts) {
    SCOPED_TRACE(script.name);
    bool ok = false;
    const std::vector<Write> writes = run_logged(script, ok);
    ASSERT_TRUE(ok);
    for (const auto& w : writes) {
      all.push_back(w.path);
      // Files: created exclusively, following no link.
      EXPECT_TRUE(w.safe) << w.op << " " << w.path;
    }

    for (const auto& w : writes) {
      for (bool dangling : {true, false}) {
        SCOPED_TRACE(w.path.string() + (dangling ? " -> nothing" : " -> a file"));
        const fs::path target = outside_ / "target";
        fs::remove(target);
        if (!dangling) test::write_file(target, "precious\n");
        fs::remove_all(w.path);
        fs::create_symlink(target, w.path);

        EXPECT_TRUE(script.run(home_));
        EXPECT_TRUE(fs::is_symlink(w.path));
        if (dangling) {
          EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        } else {
          EXPECT_EQ(test::read_file(target), "precious\n");
        }
        fs::remove(w.path);
      }
    }
  }
  // The hook sees the writes there are: the task's init.md and the session script's skills folder.
  EXPECT_NE(std::find(all.begin(), all.end(), home_.project() / "init.md"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), home_.home() / ".local/share/com.velmir/skills"), all.end());
}

// The repository's own link at init.md is its init.md: the task runs, nothing is written or announced.
TEST(InitMdTest, ALinkAtInitMdIsAnExistingInitMd) {
  test::AgentHome h;
  test::TempDir outside;
  const fs::path gitconfig = outside / ".gitconfig";
  for (bool dangling : {true, false}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    fs::remove(gitconfig);
    if (!dangling) test::write_file(gitconfig, "[user]\n\tname = me\n");
    fs::remove(h.project() / "init.md");
    fs::create_symlink(fs::relative(gitconfig, h.project()), h.project() / "init.md");

    test::RecordingSink sink;
    ASSERT_TRUE(
        test::invoke("run_task", {{"task", "hi"}, {"projectPath", h.project().string()}, {"sessionId", "i"}}, &sink)
            .ok());
    ASSERT_TRUE(sink.wait_for([](auto& ev) { return !ev.empty() && ev.back().payload.value("type", "") == "complete"; },
                              60000));
    auto events = test::react_events(sink);
    EXPECT_EQ(test::count_type(events, "done"), 1u);
    for (const auto& e : events) EXPECT_NE(e.value("content", ""), "Created default init.md");
    if (dangling) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(gitconfig)));
    } else {
      EXPECT_EQ(test::read_file(gitconfig), "[user]\n\tname = me\n");
    }
  }
}

}  // namespace
}  // namespace velmir
