// The recent-projects file through the real commands: exact bytes, the cap, broken and unreadable files.
#include "commands/projects.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::invoke;

// Each test gets its own FakeHome, and file() is where the commands keep the list, inside that
// home's data_dir(), so tests never share one list.
class ProjectsTest : public ::testing::Test {
 protected:
  test::FakeHome home;
  fs::path file() const { return home.data_dir() / "recent_projects.json"; }
  // Goes through invoke, the same command dispatch the app uses. A failed ASSERT here ends only
  // this helper, so the test itself runs on after a failed add.
  void add(const std::string& path, const std::string& name) {
    auto r = invoke("add_recent_project", {{"path", path}, {"name", name}});
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // EXPECT rather than ASSERT because the helper returns a value. On failure it returns a null
  // json, whose size is 0, so callers see an empty list.
  json list() {
    auto r = invoke("get_recent_projects", json::object());
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? json(r.value()) : json();
  }
  // Keeps the file's order, which is newest first.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& p : list()) out.push_back(p["path"]);
    return out;
  }
};

TEST_F(ProjectsTest, FileTextIsTheCanonicalTwoSpaceLayout) {
  add("/b", "B");
  add("/a \"q\"\\\t\x01/é", "名字");
  EXPECT_EQ(test::read_file(file()),
            "[\n"
            "  {\n"
            "    \"path\": \"/a \\\"q\\\"\\\\\\t\\u0001/é\",\n"
            "    \"name\": \"名字\"\n"
            "  },\n"
            "  {\n"
            "    \"path\": \"/b\",\n"
            "    \"name\": \"B\"\n"
            "  }\n"
            "]");
  // Field order of the answer is path, name.
  auto r = invoke("get_recent_projects", json::object());
  // ordered_json keeps members in the order they arrive, so this sees the command's own order;
  // plain json would sort them and put name first.
  EXPECT_EQ(nlohmann::ordered_json(r.value())[0].begin().key(), "path");
  // An empty list renders as "[]" with no line breaks.
  EXPECT_EQ(render_projects({}), "[]");
}

TEST_F(ProjectsTest, AddingMovesToTheFrontAndKeepsTenNewest) {
  // Eleven adds against a cap of ten: /p0 falls off, leaving /p10 in front and /p1 at the back.
  for (int i = 0; i < 11; ++i) add("/p" + std::to_string(i), "n");
  auto p = paths();
  ASSERT_EQ(p.size(), 10u);
  EXPECT_EQ(p.front(), "/p10");
  EXPECT_EQ(p.back(), "/p1");

  // The list is /p10, /p9, /p8, …; re-adding /p8 removes its old entry instead of adding a new
  // one, so the count stays 10 and the new name replaces the old.
  add("/p8", "renamed");  // third in the list
  p = paths();
  EXPECT_EQ(p.size(), 10u);
  EXPECT_EQ(p[0], "/p8");
  EXPECT_EQ(list()[0]["name"], "renamed");

  // Paths are compared as exact strings with no normalising, so "/x/" and "/x" are two entries,
  // the newer one first.
  add("/x/", "slash");  // trailing slash: a different project
  add("/x", "plain");
  EXPECT_EQ(paths()[0], "/x");
  EXPECT_EQ(paths()[1], "/x/");
}

TEST_F(ProjectsTest, HandEditedFilesAreReadAsTheyAreAndTrimmedOnTheNextAdd) {
  std::string text = "[";
  // Twelve entries in the two-element [path, name] form, then an object repeating /h0 with an
  // extra member, then trailing blanks; the read takes all 13 as they are, with no cap and no
  // dedup.
  for (int i = 0; i < 12; ++i) text += std::string(i ? "," : "") + "[\"/h" + std::to_string(i) + "\", \"n\"]";
  text += ",{\"path\":\"/h0\",\"name\":\"dup\",\"extra\":1}]  \n";
  test::write_file(file(), text);
  EXPECT_EQ(list().size(), 13u);
  // Adding /h0 drops both older /h0 entries and trims to ten, so /h0 appears only once, at the
  // front.
  add("/h0", "again");
  auto p = paths();
  EXPECT_EQ(p.size(), 10u);
  EXPECT_EQ(std::count(p.begin(), p.end(), "/h0"), 1);
  EXPECT_EQ(p[0], "/h0");
}

TEST_F(ProjectsTest, RemoveRewritesCanonicallyAndNeverCreatesTheFile) {
  // Removing from a list that does not exist succeeds without writing anything.
  ASSERT_TRUE(invoke("remove_recent_project", {{"path", "/none"}}).ok());
  EXPECT_FALSE(fs::exists(file()));

  // Members are in name-then-path order with loose spacing; even a remove that matches nothing
  // rewrites the file in the canonical layout.
  test::write_file(file(), "[ {\"name\": \"A\", \"path\": \"/a\"} ]");
  ASSERT_TRUE(invoke("remove_recent_project", {{"path", "/none"}}).ok());
  EXPECT_EQ(test::read_file(file()), "[\n  {\n    \"path\": \"/a\",\n    \"name\": \"A\"\n  }\n]");
  ASSERT_TRUE(invoke("remove_recent_project", {{"path", "/a"}}).ok());
  EXPECT_EQ(test::read_file(file()), "[]");
}

// Every case must fail the read with the parse prefix and a position, and must leave the file byte
// for byte as it was. The cases cover: an object root, a missing name, a repeated path, a wrong
// type, a one-element array form, trailing text, cut-off input, and an overflowing number in an
// extra member.
TEST_F(ProjectsTest, BrokenFilesFailTheReadButAreReplacedByAWrite) {
  struct Case {
    const char* text;
    const char* message_start;
  } cases[] = {
      {"{}", "Failed to parse projects: invalid type: map, expected a sequence at line 1 column 1"},
      {"[{\"path\": \"/a\"}]", "Failed to parse projects: missing field `name` at line 1 column 2"},
      {"[{\"path\": \"/a\", \"name\": \"x\", \"path\": \"/b\"}]", "Failed to parse projects: duplicate field `path`"},
      {"[{\"path\": 1, \"name\": \"x\"}]", "Failed to parse projects: invalid type"},
      {"[[\"/a\"]]", "Failed to parse projects: invalid length 1"},
      {"[] x", "Failed to parse projects: "},
      {"[\n{\"path\": ", "Failed to parse projects: "},
      {"[{\"path\": \"/a\", \"name\": \"x\", \"size\": 1e400}]", "Failed to parse projects: number overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::write_file(file(), c.text);
    auto r = invoke("get_recent_projects", json::object());
    ASSERT_FALSE(r.ok());
    // rfind(prefix, 0) can only match at position 0, so a result of 0 is a starts-with test.
    EXPECT_EQ(r.error().rfind(c.message_start, 0), 0u) << r.error();
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    EXPECT_EQ(test::read_file(file()), c.text);
  }
  // An add after a broken file does not merge with it; the list becomes only the new entry.
  add("/new", "N");
  EXPECT_EQ(paths(), std::vector<std::string>{"/new"});
}

TEST_F(ProjectsTest, UnreadableFilesAreErrorsEverywhereAndLeftAlone) {
  // A directory at the file's path makes all three commands fail with a read error, the add and
  // remove included.
  fs::create_directories(file());  // a folder where the file should be
  for (auto [cmd, args] : {std::pair{"get_recent_projects", json::object()},
                           std::pair{"add_recent_project", json{{"path", "/a"}, {"name", "a"}}},
                           std::pair{"remove_recent_project", json{{"path", "/a"}}}}) {
    auto r = invoke(cmd, args);
    ASSERT_FALSE(r.ok()) << cmd;
    EXPECT_EQ(r.error().rfind("Failed to read projects: ", 0), 0u) << r.error();
  }
  fs::remove(file());
  // Invalid UTF-8 is a read error, not a parse error, and unlike broken JSON it stops the add from
  // replacing the file.
  test::write_file(file(), "[\"\xff\"]");
  auto r = invoke("add_recent_project", {{"path", "/a"}, {"name", "a"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to read projects: ", 0), 0u);
  EXPECT_EQ(test::read_file(file()), "[\"\xff\"]");
}

TEST_F(ProjectsTest, AByteOrderMarkIsReadPastAndALongListIsReadWhole) {
  test::write_file(file(), "\xEF\xBB\xBF[{\"path\": \"/bom\", \"name\": \"B\"}]\n");
  EXPECT_EQ(paths(), std::vector<std::string>{"/bom"});
  add("/next", "N");
  EXPECT_EQ(paths(), (std::vector<std::string>{"/next", "/bom"}));

  // 200,000 entries: the parse grows with the length of the list (it used to rescan the list at every
  // entry, about 30 s for this one), and a repeated member in the last entry is still found.
  constexpr int kEntries = 200000;
  std::string text = "[";
  for (int i = 0; i < kEntries; ++i)
    text += std::string(i ? ",\n" : "") + "{\"path\": \"/p" + std::to_string(i) + "\", \"name\": \"n\"}";
  test::write_file(file(), text + "]");
  json all = list();
  ASSERT_EQ(all.size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(all.back()["path"], "/p" + std::to_string(kEntries - 1));
  // Inserts before the last entry's closing brace, giving that entry a second "name"; the error
  // points at the start of that entry.
  text.insert(text.size() - 1, ", \"name\": \"again\"");
  test::write_file(file(), text + "]");
  auto r = invoke("get_recent_projects", json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Failed to parse projects: duplicate field `name` at line " + std::to_string(kEntries) + " column 1");
}

TEST_F(ProjectsTest, AWriteIntoAMissingFolderIsReported) {
  // The folder "gone" is never created: the add reports a write error instead of making the
  // folder, and the list reads as an empty array because the file is missing.
  AppState state(home.path() / "gone/velmir_config.yaml", home.path() / "gone/recent_projects.json");
  auto r = add_recent_project(state, "/a", "a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to write projects: ", 0), 0u) << r.error();
  auto listed = get_recent_projects(state);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value(), nlohmann::ordered_json::array());
}

}  // namespace
}  // namespace velmir
