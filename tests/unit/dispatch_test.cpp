// The command table: exact name matching, argument errors before any body runs, sync and async answers.
#include "bridge/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "support/test_support.h"

namespace velmir {
namespace {

using nlohmann::json;
using test::invoke;

// The version command ignores its arguments, even null or an array in place of an object.
TEST(DispatchTest, VersionIsAnsweredWhateverTheArguments) {
  test::FakeHome home;
  for (json args : {json::object(), json{{"x", 1}}, json(nullptr), json::array()}) {
    auto r = invoke("get_app_version", args);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "1.8.18");
  }
}

TEST(DispatchTest, NamesMatchExactlyByteForByte) {
  test::FakeHome home;
  // There is no case folding, trimming or prefix match. The error message embeds the name exactly
  // as sent, spaces and empty text included.
  for (std::string name : {std::string("GET_APP_VERSION"), std::string("get_app_version "),
                           std::string(" get_app_version"), std::string("get_app_versio"), std::string()}) {
    auto r = invoke(name, json::object());
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
}

// A name is its whole text: a NUL or a bent surrogate never leaves a table name in front of it.
TEST(DispatchTest, NamesFromThePageAreDecodedWhole) {
  test::FakeHome home;
  // valid is whether decode_command_name accepted the page's text. The error column shows that
  // control characters and lone surrogates come back spelled as escapes, while a valid U+FFFD
  // appears as its raw bytes.
  struct Case {
    std::string json;  // as the page sends it
    bool valid;
    std::string error;  // the answer; the command body never runs
  };
  const Case cases[] = {
      {R"("get_app_version\u0000junk")", true, R"(Command get_app_version\u0000junk not found)"},
      {R"("remove_recent_project\u0000")", true, R"(Command remove_recent_project\u0000 not found)"},
      {R"("get_app_version\u001f")", true, R"(Command get_app_version\u001f not found)"},
      {R"("get_app_version\ud800")", false, R"(Command get_app_version\ud800 not found)"},
      {R"("get_app_version\udc00x")", false, R"(Command get_app_version\udc00x not found)"},
      {R"("get_app_version\ufffd")", true, "Command get_app_version\xef\xbf\xbd not found"},
      {"\"get_app_version\xed\xa0\x80\"", false, "Command get_app_version\xed\xa0\x80 not found"},
      {"get_app_version", false, "Command get_app_version not found"},
      {"", false, "Command  not found"},
  };
  for (const auto& c : cases) {
    CommandName decoded = decode_command_name(c.json);
    EXPECT_EQ(decoded.valid, c.valid) << c.json;
    test::RecordingSink sink;
    test::RecordingOpener opener;
    test::ScriptedPicker picker;
    Services services{sink, opener, picker};
    AppState state;
    bool answered = false;
    // Dispatch is tried only for names that decoded, so an invalid one never reaches the table. A
    // valid name with a NUL or an extra character still finds no entry, and the callback is never
    // called even though the arguments carry a path.
    bool found = decoded.valid &&
                 dispatch_command(
                     decoded.name, json{{"path", "/p"}}, [&](CommandResult) { answered = true; }, state, services);
    EXPECT_FALSE(found) << c.json;
    EXPECT_FALSE(answered) << c.json;
    EXPECT_EQ(command_not_found(decoded.name), c.error);
  }
  // The decoding keeps what a plain name or an escaped pair says.
  EXPECT_EQ(decode_command_name(R"("get_app_version")").name, "get_app_version");
  // An escaped surrogate pair joins into one four-byte UTF-8 code point.
  EXPECT_EQ(decode_command_name(R"("\ud83d\ude00")").name, "\xf0\x9f\x98\x80");
}

TEST(DispatchTest, TheTableHoldsTheThirtyCommands) {
  std::vector<std::string> expected = {"get_app_version",
                                       "get_recent_projects",
                                       "add_recent_project",
                                       "remove_recent_project",
                                       "open_project_dialog",
                                       "reveal_in_finder",
                                       "open_url",
                                       "check_environment",
                                       "quick_check_environment",
                                       "install_dependencies",
                                       "get_config",
                                       "set_config",
                                       "validate_api_key",
                                       "check_for_updates",
                                       "download_update",
                                       "install_update",
                                       "cancel_task",
                                       "run_task",
                                       "create_session",
                                       "get_session_list",
                                       "get_session_messages",
                                       "get_session_text",
                                       "get_current_session_id",
                                       "list_jobs",
                                       "read_job_log",
                                       "kill_job",
                                       "list_user_skills",
                                       "save_user_skill",
                                       "delete_user_skill",
                                       "open_skills_dir"};
  // Sorting both lists makes the table's order irrelevant. A duplicate or missing name still
  // changes the comparison.
  auto table = command_names();
  std::vector<std::string> names(table.begin(), table.end());
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST(DispatchTest, ArgumentErrorsAnswerBeforeTheBodyRuns) {
  test::FakeHome home;
  // The error names the argument and the command, then the reading failure with the offending
  // value.
  auto r = invoke("add_recent_project", {{"path", 5}, {"name", "n"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `path` for command `add_recent_project`: invalid type: integer `5`, expected a string");
  // No recent-projects file is written, which shows the command body never ran.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "recent_projects.json"));

  r = invoke("add_recent_project", {{"name", "n"}});
  EXPECT_EQ(
      r.error(),
      "invalid args `path` for command `add_recent_project`: command add_recent_project missing required key path");

  // Arguments are read in the table's order: the first failure answers.
  r = invoke("get_session_messages", {{"projectPath", 1}, {"sessionId", 2}});
  EXPECT_EQ(r.error(),
            "invalid args `projectPath` for command `get_session_messages`: invalid type: integer `1`, "
            "expected a string");

  // A struct argument reports a missing inner field, or a plain string where an object was
  // expected, using the struct's name.
  r = invoke("save_user_skill", {{"req", {{"name", "a"}}}});
  EXPECT_EQ(r.error(), "invalid args `req` for command `save_user_skill`: missing field `description`");
  r = invoke("save_user_skill", {{"req", "x"}});
  EXPECT_EQ(
      r.error(),
      "invalid args `req` for command `save_user_skill`: invalid type: string \"x\", expected struct SaveSkillRequest");
}

TEST(DispatchTest, ExtraKeysAreIgnored) {
  test::FakeHome home;
  auto r = invoke("add_recent_project", {{"path", "/p"}, {"name", "p"}, {"extra", {1, 2}}});
  EXPECT_TRUE(r.ok());
}

// The picker's scripted answer includes non-ASCII text so the path is checked to come back
// unchanged. The promise carries both the answering thread's id and the result back to the test
// thread.
TEST(DispatchTest, AsynchronousCommandsAnswerFromAnotherThread) {
  test::FakeHome home;
  test::RecordingSink sink;
  test::RecordingOpener opener;
  test::ScriptedPicker picker;
  picker.answer = std::optional<std::string>("/chosen/项目");
  Services services{sink, opener, picker};
  AppState state;
  std::promise<std::pair<std::thread::id, CommandResult>> done;
  // dispatch_command returns true once the command is found. The answer itself arrives later
  // through the callback.
  ASSERT_TRUE(dispatch_command(
      "open_project_dialog", json::object(),
      [&](CommandResult r) {
        done.set_value({std::this_thread::get_id(), std::move(r)});
      },
      state, services));
  // get() blocks until the callback sets the promise, so a command that never answers hangs the
  // test instead of failing it.
  auto [thread, result] = done.get_future().get();
  EXPECT_TRUE(thread != std::this_thread::get_id());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), "/chosen/项目");
  // The picker records the dialog title it was given, which the command fixes.
  EXPECT_EQ(picker.last_title, "Select Project Directory");
}

}  // namespace
}  // namespace velmir
