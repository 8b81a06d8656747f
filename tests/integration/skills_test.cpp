// User skills on a real skills folder in a fake home, through the dispatch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/skills.h"
#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::write_file;

json request(const std::string& name, const std::string& key = "") {
  return {{"req", {{"name", name}, {"description", ""}, {"parameters", ""}, {"examples", ""}, {"apiUrl", ""}, {"apiKey", key}}}};
}

TEST(SkillsTest, SaveWritesSkillMdAndListReadsItBack) {
  test::FakeHome home;
  ASSERT_EQ(test::invoke("save_user_skill", request("weather")).value(), nullptr);
  const fs::path md = home.data_dir() / "skills/weather/SKILL.md";
  EXPECT_EQ(test::read_file(md),
            "# weather\n\n## Description\n(no description)\n\n## Parameters\n- (none)\n\n## Example\n"
            "run_skills(\"weather\")\n");
  auto list = test::invoke("list_user_skills", json::object());
  EXPECT_EQ(list.value().dump(),
            R"x([{"name":"weather","description":"(no description)","parameters":"- (none)",)x"
            R"x("examples":"run_skills(\"weather\")","api_url":"","api_key":""}])x");

  // Saving again edits the skill in place and keeps its other files.
  write_file(home.data_dir() / "skills/weather/tool.py", "code");
  json edit = request("weather", "sk-1");
  edit["req"]["apiUrl"] = "https://api.example/w";
  ASSERT_TRUE(test::invoke("save_user_skill", edit).ok());
  auto again = test::invoke("list_user_skills", json::object()).value();
  EXPECT_EQ(again[0]["api_url"], "https://api.example/w");
  EXPECT_EQ(again[0]["api_key"], "sk-1");
  EXPECT_EQ(test::read_file(home.data_dir() / "skills/weather/tool.py"), "code");
}

TEST(SkillsTest, NewSkillWithASecretIsOwnerReadableOnly) {
  test::FakeHome home;
  ASSERT_TRUE(test::invoke("save_user_skill", request("keyed", "sk-secret")).ok());
  struct stat st{};
  ASSERT_EQ(::stat((home.data_dir() / "skills/keyed/SKILL.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SkillsTest, SaveRefusesBadNamesAndRequests) {
  test::FakeHome home;
  EXPECT_EQ(test::invoke("save_user_skill", request("")).error(), "Skill name cannot be empty");
  for (const char* bad : {"Weather", "1a", "my-skill", " a", "wé", "../x"})
    EXPECT_EQ(test::invoke("save_user_skill", request(bad)).error(),
              "Skill name must be lowercase letters, digits, and underscores only, starting with a letter")
        << bad;
  json missing = request("a");
  missing["req"].erase("apiKey");
  EXPECT_EQ(test::invoke("save_user_skill", missing).error(),
            "invalid args `req` for command `save_user_skill`: missing field `apiKey`");
  EXPECT_FALSE(fs::exists(home.data_dir() / "skills"));

  write_file(home.data_dir() / "skills", "a file in the way");
  EXPECT_TRUE(test::invoke("save_user_skill", request("a")).error().starts_with("Failed to create skill directory: "));
}

TEST(SkillsTest, ListSkipsHiddenAndIncompleteFoldersAndSortsByBytes) {
  test::FakeHome home;
  const fs::path skills = home.data_dir() / "skills";
  EXPECT_EQ(test::invoke("list_user_skills", json::object()).value(), json::array());
  write_file(skills / "b/SKILL.md", "## Description\nbee\n");
  write_file(skills / "a/SKILL.md", "## Description\nay\n");
  write_file(skills / "B/SKILL.md", "");
  write_file(skills / "Hand Made/skill.md", "## Description\nby hand\n");
  write_file(skills / "_private/SKILL.md", "x");
  write_file(skills / ".hidden/SKILL.md", "x");
  fs::create_directories(skills / "empty");
  write_file(skills / "loose.md", "x");
  fs::create_directory_symlink(skills / "a", skills / "c_link");
  std::vector<std::string> names;
  auto list = test::invoke("list_user_skills", json::object());
  for (auto& s : list.value()) names.push_back(s["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "Hand Made", "a", "b", "c_link"}));
}

TEST(SkillsTest, DeleteRemovesOnlyOnePlainFolder) {
  test::FakeHome home;
  ASSERT_TRUE(test::invoke("save_user_skill", request("gone")).ok());
  write_file(home.data_dir() / "keep.txt", "x");
  EXPECT_EQ(test::invoke("delete_user_skill", {{"name", "gone"}}).value(), nullptr);
  EXPECT_FALSE(fs::exists(home.data_dir() / "skills/gone"));
  EXPECT_EQ(test::invoke("delete_user_skill", {{"name", ""}}).error(), "Skill name cannot be empty");
  for (const char* name : {"gone", "..", ".", "../keep.txt", "/tmp", "a/b"})
    EXPECT_EQ(test::invoke("delete_user_skill", {{"name", name}}).error(), std::string("Skill '") + name + "' does not exist")
        << name;
  EXPECT_TRUE(fs::exists(home.data_dir() / "keep.txt"));
}

TEST(SkillsTest, OpenCreatesTheFolderAndHandsItToTheDesktop) {
  test::FakeHome home;
  test::RecordingOpener opener;
  EXPECT_EQ(open_skills_dir(opener).value(), nullptr);
  EXPECT_TRUE(fs::is_directory(home.data_dir() / "skills"));
  EXPECT_EQ(opener.opened, std::vector<std::string>{(home.data_dir() / "skills").string()});
  opener.fail_with = "No such file or directory (os error 2)";
  EXPECT_EQ(open_skills_dir(opener).error(), "Failed to open skills directory: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmir
