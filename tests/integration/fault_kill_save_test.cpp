// A client killed with SIGKILL in the middle of saving: the configuration, a skill and the recent
// projects are always the old or the new file whole, never a mix or a cut.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "base/yaml_tree.h"
#include "commands/projects.h"
#include "commands/skills/skill_md.h"
#include "runtime/process.h"
#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kKills = 30;

// Runs velmir-invoke over a script of saves and kills it once a random number of saves have answered,
// after a further random pause (so the kill lands anywhere in the next write, however fast the build);
// true when it was still running at the kill.
bool kill_during(const fs::path& script, std::mt19937& rng) {
  Command c((test::binary_dir() / "velmir-invoke").string());
  c.arg("--script").arg(script.string());
  c.out = Stdio::pipe;
  c.err = Stdio::null;
  auto child = Process::spawn(c);
  if (!child) {
    ADD_FAILURE() << child.error().message;
    return false;
  }
  int answers = std::uniform_int_distribution(0, 6)(rng);
  char buf[4096];
  while (answers > 0) {
    ssize_t n = ::read(child->stdout_pipe().get(), buf, sizeof buf);
    if (n <= 0) break;
    answers -= static_cast<int>(std::count(buf, buf + n, '\n'));
  }
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution(0, 4000)(rng)));
  const bool running = ::kill(child->pid(), SIGKILL) == 0;
  const int status = child->wait();
  return running && WIFSIGNALED(status);
}

fs::path write_script(const fs::path& dir, const std::vector<std::pair<std::string, json>>& steps, int rounds) {
  const fs::path script = dir / "saves.txt";
  std::ofstream out(script);
  for (int i = 0; i < rounds; ++i)
    for (const auto& [command, args] : steps) out << command << ' ' << args.dump() << '\n';
  return script;
}

struct Versions {
  int kills = 0;
  std::set<std::string> seen;
};

TEST(FaultKillSaveTest, ConfigurationIsAlwaysOneWholeSave) {
  test::FakeHome home;
  test::TempDir work;
  std::mt19937 rng(7);
  // Large values make each write long enough for kills to land inside it; key and model change
  // together, so a file mixing two saves shows.
  auto save = [](char c) { return json{{"apiKey", std::string(100000, c)}, {"model", std::string("model-") + c}}; };
  ASSERT_TRUE(test::invoke("set_config", save('A')).ok());
  const fs::path config = home.data_dir() / "velmir_config.yaml";
  const auto script = write_script(work.path(), {{"set_config", save('B')}, {"set_config", save('C')}}, 40);

  Versions v;
  for (int i = 0; i < kKills; ++i) {
    v.kills += kill_during(script, rng);
    auto tree = parse_yaml(test::read_file(config));
    ASSERT_TRUE(tree.ok()) << "kill " << i << ": " << tree.error();
    const YamlNode* model = yaml_get(tree.value(), "model");
    ASSERT_TRUE(model);
    auto key = yaml_text(yaml_get(*model, "api_key"));
    auto name = yaml_text(yaml_get(*model, "name"));
    ASSERT_TRUE(key && name);
    ASSERT_EQ(key->size(), 100000u);
    ASSERT_EQ(*key, std::string(100000, name->back())) << "kill " << i;
    v.seen.insert(*name);
  }
  EXPECT_GE(v.kills, kKills / 2);
  EXPECT_GE(v.seen.size(), 2u);  // the kills did fall among saves
}

TEST(FaultKillSaveTest, SkillFileIsAlwaysOneWholeSave) {
  test::FakeHome home;
  test::TempDir work;
  std::mt19937 rng(11);
  auto req = [](char c) {
    return json{{"req",
                 {{"name", "weather"},
                  {"description", std::string(200000, c)},
                  {"parameters", "- city"},
                  {"examples", "run_skills(\"weather\")"},
                  {"apiUrl", std::string("https://") + c},
                  {"apiKey", ""}}}};
  };
  auto whole = [](char c) {
    return build_skill_md("weather", std::string(200000, c), "- city", "run_skills(\"weather\")",
                          std::string("https://") + c, "");
  };
  ASSERT_TRUE(test::invoke("save_user_skill", req('A')).ok());
  const fs::path md = home.data_dir() / "skills/weather/SKILL.md";
  const auto script = write_script(work.path(), {{"save_user_skill", req('B')}, {"save_user_skill", req('C')}}, 40);

  Versions v;
  for (int i = 0; i < kKills; ++i) {
    v.kills += kill_during(script, rng);
    const std::string text = test::read_file(md);
    ASSERT_TRUE(text == whole('A') || text == whole('B') || text == whole('C')) << "kill " << i;
    v.seen.insert(text.substr(0, 40));
  }
  EXPECT_GE(v.kills, kKills / 2);
  auto list = test::invoke("list_user_skills", json::object());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), 1u);  // leftovers of killed saves are not listed as skills
}

TEST(FaultKillSaveTest, RecentProjectsFileIsAlwaysAWholeList) {
  test::FakeHome home;
  test::TempDir work;
  std::mt19937 rng(13);
  std::vector<std::pair<std::string, json>> steps;
  for (int i = 0; i < 12; ++i) {
    const std::string path = "/projects/" + std::string(20000, static_cast<char>('a' + i));
    steps.push_back({"add_recent_project", {{"path", path}, {"name", "p" + std::to_string(i)}}});
  }
  ASSERT_TRUE(test::invoke("add_recent_project", steps[0].second).ok());
  const fs::path file = home.data_dir() / "recent_projects.json";
  const auto script = write_script(work.path(), steps, 10);

  Versions v;
  for (int i = 0; i < kKills; ++i) {
    v.kills += kill_during(script, rng);
    auto list = parse_projects(test::read_file(file));
    ASSERT_TRUE(list.ok()) << "kill " << i << ": " << list.error();
    ASSERT_GE(list.value().size(), 1u);
    ASSERT_LE(list.value().size(), 10u);
    for (const auto& p : list.value()) ASSERT_EQ(p.path.size(), 10u + 20000u);
    v.seen.insert(list.value().front().name);
  }
  EXPECT_GE(v.kills, kKills / 2);
  EXPECT_GE(v.seen.size(), 2u);
}

}  // namespace
}  // namespace velmir
