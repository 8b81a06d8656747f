// Session creation through the stand-in agent, and the session list, messages and current-session files.
#include "commands/sessions.h"

#include <gtest/gtest.h>

#include "base/json/util.h"
#include "integration/agent_home.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using test::write_file;

// The text a command's answer is sent as.
std::string sent(const CommandResult& r) { return answer_text(r.value()); }

// The session list as the page receives it.
CommandResult session_list(const std::string& project) {
  // A failed read is returned unchanged; a success is parsed back from the text the page would
  // get, with ordered_json, so the tests compare records in the key order they were sent in.
  auto r = get_session_list(project);
  if (!r) return r;
  return ordered_json::parse(sent(r));
}

// Both the project path and the title carry quotes, a backslash and line breaks, and each must
// reach the agent and come back byte for byte.
TEST(CreateSessionTest, CreatesThroughTheAgentWithExactTitleAndPath) {
  test::AgentHome h;
  const auto project = h.project() / "it's \"a\" dir";
  fs::create_directories(project);
  const std::string title = "it's \\ \"odd\"\nsecond\rline";
  auto rec = test::invoke("create_session", {{"projectPath", project.string()}, {"task", title}});
  ASSERT_TRUE(rec.ok()) << rec.error();
  const auto& r = rec.value();
  // Keys are collected in the record's own order, so the expected list pins the order the record
  // is sent in, not an alphabetical one.
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "title", "createdAt", "lastActivity", "status", "cacheHitRate",
                                            "totalCost", "lastContextTokens", "calls"}));
  EXPECT_EQ(r["title"], title);
  EXPECT_EQ(r["status"], "active");
  EXPECT_EQ(r["createdAt"].get<std::string>().size(), 19u);
  EXPECT_EQ(r["calls"], 0);
  EXPECT_TRUE(fs::is_directory(h.home() / ".local/share/com.velmir/skills"));

  // The agent's files are where the session commands read them.
  auto list = session_list(project.string());
  // The list read from the project must hold exactly the created record, equal to it key for key,
  // and the current-session file must name the same id.
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], r);
  EXPECT_EQ(get_current_session_id(project.string()).value(), r["sessionId"]);

  // A trailing backslash reaches the agent as it stands.
  const auto odd = h.project() / "ends in\\";
  fs::create_directories(odd);
  // An empty task is accepted, and the index file still appears under the folder whose name ends
  // in a backslash.
  ASSERT_TRUE(test::invoke("create_session", {{"projectPath", odd.string()}, {"task", ""}}).ok());
  EXPECT_TRUE(fs::exists(odd / ".velmir/sessions/sessions_index.json"));
}

// The project path names a regular file, so the agent cannot create its folders there.
TEST(CreateSessionTest, AgentFailuresBecomeErrorTexts) {
  test::AgentHome h;
  test::ScopedEnv missing("VELMIR_STUB_MISSING", "nothing");
  // A file where the project folder should be: the agent cannot write its index.
  write_file(h.home() / "file", "x");
  auto r = test::invoke("create_session", {{"projectPath", (h.home() / "file").string()}, {"task", ""}});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  // The failure must arrive as some text other than the no-JSON parse message.
  EXPECT_FALSE(r.error().starts_with("No JSON")) << r.error();
}

// Each case sets CANNED, which the fake python3 prints verbatim in place of the agent's output.
TEST(CreateSessionTest, ScriptOutputIsReadFromItsFirstObjectLine) {
  // A python3 in the fake home's .local/bin comes before the inherited PATH: it prints canned output.
  test::FakeHome home;
  write_file(home.path() / ".local/bin/python3", "#!/bin/sh\nprintf '%s' \"$CANNED\"\n");
  fs::permissions(home.path() / ".local/bin/python3", fs::perms::owner_all);
  struct Case {
    std::string output;
    std::optional<std::string> error;  // nullopt: a record
    // The "{}" case expects an empty string here: a record without a sessionId still succeeds,
    // with the id empty.
    std::string id = "";
  } cases[] = {
      {"warning: x\r\n  {\"sessionId\": \"n1\", \"title\": \"t\", \"createdAt\": 1700000000}  \n{\"sessionId\": "
       "\"n2\"}\n",
       std::nullopt, "n1"},
      {"{}\n", std::nullopt, ""},
      {"{\"error\": \"\"}", ""},
      {"{\"error\": null}", "Unknown error"},
      {"{\"error\": \"agent broke\"}", "agent broke"},
      {"{not json}", "Failed to parse result: "},
      {"", "No JSON in output: "},
      {"plain " + std::string(400, 'x'), "No JSON in output: plain " + std::string(294, 'x')},
  };
  // Cases: a warning line and an indented object line come first, so n1 wins and the later n2 line
  // is ignored. An empty error string stays empty, while a null error becomes "Unknown error".
  // With no object line, up to 300 characters of output are quoted: "plain " (6) plus 294 x's.
  for (const auto& c : cases) {
    test::ScopedEnv canned("CANNED", c.output);
    // The fake python3 ignores its arguments, so any path and title will do.
    auto r = create_session("/p", "t");
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << c.output << r.error();
      EXPECT_EQ(r.value()["sessionId"], c.id);
      // The canned output never carries a status, so "active" must be filled in.
      EXPECT_EQ(r.value()["status"], "active");
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.output;
    if (c.error->ends_with(": ")) {
      EXPECT_TRUE(r.error().starts_with(*c.error)) << r.error();
    } else {
      EXPECT_EQ(r.error(), *c.error);
    }
  }
  // A numeric createdAt of 1700000000 must come back as the text "2023-11-14T22:13:20", while a
  // createdAt or lastActivity that is already text passes through unchanged.
  test::ScopedEnv canned("CANNED", R"({"sessionId": "n1", "createdAt": 1700000000, "lastActivity": "now"})");
  auto r = create_session("/p", "t");
  EXPECT_EQ(r.value()["createdAt"], "2023-11-14T22:13:20");
  EXPECT_EQ(r.value()["lastActivity"], "now");
}

// Each test gets a fresh temporary project; sessions() is the .velmir/sessions folder below it,
// which holds the index and one JSON file per session.
class SessionFilesTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path sessions() const { return dir.path() / ".velmir/sessions"; }
};

// The expected order is descending by activity text, then ascending by id. "yesterday" sorts above
// "2023-…" because 'y' > '2'. a1's 1700000000.9 loses its fraction and ties with b2's 1700000000,
// so the id puts a1 first. d4 (no activity) and e5 (not even an object) come last, ordered by id.
TEST_F(SessionFilesTest, ListSortsByActivityTextThenId) {
  write_file(sessions() / "sessions_index.json", R"({
    "b2": {"title": "B", "last_activity": 1700000000},
    "a1": {"title": "A", "last_activity": 1700000000.9},
    "c3": {"last_activity": "yesterday"},
    "d4": {"status": 3},
    "e5": 5
  })");
  // Trailing slashes on the project path must still find the same index.
  auto list = session_list(dir.path().string() + "///");
  ASSERT_TRUE(list.ok()) << list.error();
  std::vector<std::string> ids;
  for (auto& r : list.value()) ids.push_back(r["sessionId"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"c3", "a1", "b2", "d4", "e5"}));
  EXPECT_EQ(list.value()[1]["lastActivity"], "2023-11-14T22:13:20");
  // A status that is not a string (3) is replaced by "active".
  EXPECT_EQ(list.value()[3]["status"], "active");
}

// A missing index, or a root that is not an object with entries, yields an empty list rather than
// an error.
TEST_F(SessionFilesTest, ListAnswersEmptyOrErrorsByFileState) {
  EXPECT_EQ(session_list(dir.path().string()).value(), ordered_json::array());
  for (const char* root : {"[]", "{}", "\"text\""}) {
    write_file(sessions() / "sessions_index.json", root);
    EXPECT_EQ(session_list(dir.path().string()).value(), ordered_json::array()) << root;
  }
  write_file(sessions() / "sessions_index.json", R"({"a": {"title": )");
  auto truncated = session_list(dir.path().string());
  ASSERT_FALSE(truncated.ok());
  EXPECT_TRUE(truncated.error().starts_with("Failed to parse sessions: ")) << truncated.error();
  // A byte that is not valid UTF-8 counts as a read failure, not a parse failure.
  write_file(sessions() / "sessions_index.json", "{\"\xFF\": 1}");
  auto bad_utf8 = session_list(dir.path().string());
  ASSERT_FALSE(bad_utf8.ok());
  EXPECT_TRUE(bad_utf8.error().starts_with("Failed to read sessions: ")) << bad_utf8.error();
}

// Every slash becomes a backslash, plus a trailing one, and the single session must still be
// found.
TEST_F(SessionFilesTest, BackslashesInTheProjectPathBecomeSlashes) {
  write_file(sessions() / "sessions_index.json", R"({"s": {}})");
  std::string windowsish = dir.path().string();
  std::replace(windowsish.begin(), windowsish.end(), '/', '\\');
  EXPECT_EQ(session_list(windowsish + "\\").value().size(), 1u);
}

// Twelve messages numbered 1 to 12; "other" shows that keys beside "messages" are ignored.
TEST_F(SessionFilesTest, MessagesArePagedByOffsetAndLimit) {
  json messages = json::array();
  for (int i = 1; i <= 12; ++i) messages.push_back({{"role", "user"}, {"n", i}});
  write_file(sessions() / "s1.json", json({{"messages", messages}, {"other", 1}}).dump());
  struct Case {
    std::optional<uint64_t> offset, limit;
    // first is the expected n of the first message returned; count is the number returned, which
    // is also the reported "limit".
    int first, count;
    uint64_t reported_offset;
  } cases[] = {
      {5, 10, 6, 7, 5},   {std::nullopt, std::nullopt, 1, 12, 0}, {20, std::nullopt, 0, 0, 20}, {0, 0, 0, 0, 0},
      {11, 1, 12, 1, 11},
  };
  // Example: offset 5, limit 10 leaves 12 − 5 = 7 messages, starting at n = 6, and reports limit
  // 7. Offset 20 is past the end: nothing is returned, yet offset 20 is still reported.
  for (const auto& c : cases) {
    auto page = get_session_messages(dir.path().string(), "s1", c.offset, c.limit);
    ASSERT_TRUE(page.ok()) << page.error();
    const auto p = ordered_json::parse(sent(page));
    // The answer's keys come out in sorted order, so "limit" leads.
    EXPECT_EQ(sent(page).substr(0, 9), "{\"limit\":");
    EXPECT_EQ(p["limit"], c.count);
    EXPECT_EQ(p["offset"], c.reported_offset);
    EXPECT_EQ(p["total"], 12);
    ASSERT_EQ(p["messages"].size(), static_cast<size_t>(c.count));
    if (c.count) {
      EXPECT_EQ(p["messages"][0]["n"], c.first);
    }
  }
}

TEST_F(SessionFilesTest, MessagesOfMissingOddOrForbiddenFiles) {
  // A missing session file yields only messages and total, without limit or offset, even when an
  // offset is asked for.
  EXPECT_EQ(sent(get_session_messages(dir.path().string(), "none", 3, std::nullopt)), R"({"messages":[],"total":0})");
  for (const char* content : {"[]", "{}", R"({"messages": "text"})"}) {
    write_file(sessions() / "odd.json", content);
    EXPECT_EQ(sent(get_session_messages(dir.path().string(), "odd", std::nullopt, std::nullopt)),
              R"({"limit":0,"messages":[],"offset":0,"total":0})");
  }
  write_file(sessions() / "bad.json", "{");
  EXPECT_TRUE(
      get_session_messages(dir.path().string(), "bad", {}, {}).error().starts_with("Failed to parse session: "));
  fs::create_directories(sessions() / "dir.json");
  EXPECT_TRUE(get_session_messages(dir.path().string(), "dir", {}, {}).error().starts_with("Failed to read session: "));

  // The secret file sits one level above the sessions folder, so it could be reached by
  // "../secret" if the id were used as a path.
  write_file(dir.path() / ".velmir/secret.json", R"({"messages": [1]})");
  // Ids holding a slash, a backslash, a dot name or an embedded NUL are refused before any file is
  // read.
  for (const std::string& id : std::vector<std::string>{"../secret", "a/b", "a\\b", ".", "..", std::string("a\0b", 3)})
    EXPECT_EQ(get_session_messages(dir.path().string(), id, {}, {}).error(), "invalid session id") << id;
}

TEST_F(SessionFilesTest, StoredMessagesComeBackWithKeysInByteOrder) {
  write_file(sessions() / "s.json", R"({"messages": [{"role": "user", "content": "hi", "timestamp": 1.50}, "bare"]})");
  auto page = test::invoke("get_session_messages", {{"projectPath", dir.path().string()}, {"sessionId", "s"}});
  ASSERT_TRUE(page.ok());
  // Object keys come back sorted, 1.50 prints as 1.5, and a non-object element is kept as it is.
  EXPECT_EQ(page.value()["messages"].dump(), R"([{"content":"hi","role":"user","timestamp":1.5},"bare"])");
}

// The expected text is nlohmann::json's own dump of the parsed file, which keeps object keys
// sorted; the answer must match it byte for byte.
TEST_F(SessionFilesTest, StoredMessagesMatchTheKeySortedReaderByteForByte) {
  // Nested and repeated keys (the last one wins), escapes, number forms and elements of every kind.
  const std::string text = R"({"title": "t", "messages": [
    {"z": {"b": [{"y": 1, "x": 2}], "a": null}, "b": 1, "a": 2, "b": 3},
    {"content": "caf\u00e9 \/ \ud83d\ude00 \u0001", "role": "assistant", "n": [1.50, 1e2, -0, -0.0, 18446744073709551615, -9223372036854775808, 3.0e-5]},
    "bare", 7, null, [{"k": "v", "": 0, "K": 1}], {}
  ], "messages_count": 7})";
  write_file(sessions() / "s.json", text);
  auto page = get_session_messages(dir.path().string(), "s", 1, 10);
  ASSERT_TRUE(page.ok()) << page.error();
  json expected = json::parse(text)["messages"];
  expected.erase(expected.begin());
  EXPECT_EQ(sent(page), R"({"limit":6,"messages":)" + expected.dump() + R"(,"offset":1,"total":7})");
}

// The marker must start its line, with the space after the colon. In " " + marker the line starts
// with a space, and "当前会话ID:y" lacks the space, so both give null. The first marked line wins and
// its value is trimmed (" s-1 \r" → "s-1"). Marker text found later in the value is removed ("a" +
// marker + "b" → "ab").
TEST_F(SessionFilesTest, CurrentSessionMarkerRules) {
  const std::string marker = "当前会话ID: ";
  struct Case {
    std::string content;
    nlohmann::ordered_json expected;
  } cases[] = {
      {"notes\n" + marker + " s-1 \r\n" + marker + "s-2\n", "s-1"},
      {marker, ""},
      {" " + marker + "x\n当前会话ID:y\n", nullptr},
      {marker + "a" + marker + "b", "ab"},
      {"", nullptr},
  };
  const auto file = dir.path() / ".velmir/current_session.txt";
  // Before the file exists, the answer is null rather than an error.
  EXPECT_EQ(get_current_session_id(dir.path().string()).value(), nullptr);
  for (const auto& c : cases) {
    write_file(file, c.content);
    EXPECT_EQ(get_current_session_id(dir.path().string()).value(), c.expected) << c.content;
  }
  write_file(file, "\xFF");
  EXPECT_TRUE(get_current_session_id(dir.path().string()).error().starts_with("Failed to read current session: "));
}

}  // namespace
}  // namespace velmir
