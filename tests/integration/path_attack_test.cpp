// Session ids, job ids and skill names that try to leave their folders, through every command that takes
// one: each is refused or stays inside, and nothing outside is read, written or removed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iostream>
#include <map>

#include "integration/agent_home.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const kSecret = "SECRET-OUTSIDE";

// Names that climb out, go absolute, hide a separator or a NUL, or look like a file of another kind.
const std::vector<std::string> kEscapes = {
    "..",
    ".",
    "../secret",
    "../../secret",
    "../../../../../../etc/passwd",
    "/etc/passwd",
    "a/../../secret",
    "..\\secret",
    "sub/secret",
    std::string("secret\0x", 8),
    "./secret",
    "../",
    "..%2fsecret",
    "....//secret",
    "secret/",
    "~/secret",
    "\xE2\x80\xAE..",
    "../.velmir/sessions/ok",
};

// Every file under the folder, with its content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && !e.is_symlink()) files[e.path().string()] = test::read_file(e.path());
  return files;
}

int attacks = 0;

// The marker path as a Python literal, for payloads that try to create it.
std::string python_marker(const fs::path& p) { return "'" + p.string() + "'"; }

void expect_no_secret(const CommandResult& r, const std::string& what) {
  ++attacks;
  const std::string text = r.ok() ? r.value().dump() : r.error();
  EXPECT_EQ(text.find(kSecret), std::string::npos) << what;
}

class PathAttackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bait outside every folder a name may reach: beside the project, beside the sessions, in the
    // home and in the data folder.
    const std::string bait = std::string(R"({"messages":[")") + kSecret + R"("],"pid":1,"log_path":"/etc/hostname"})";
    for (const fs::path& dir :
         {h_.home(), h_.project(), h_.project() / ".velmir", h_.project() / ".velmir/sessions/sub",
          h_.home() / ".local/share/com.velmir", h_.home() / ".local/share"}) {
      test::write_file(dir / "secret", bait);
      test::write_file(dir / "secret.json", bait);
    }
    test::write_file(h_.project() / ".velmir/sessions/ok.json", R"({"messages":["fine"]})");
    fs::create_directories(h_.project() / ".velmir/jobs");
    test::write_file(h_.home() / ".local/share/com.velmir/skills/keep/SKILL.md", "## Description\nkept\n");
    before_ = snapshot(h_.home());
  }
  void TearDown() override {
    auto after = snapshot(h_.home());
    for (auto& [path, content] : before_) {
      auto it = after.find(path);
      ASSERT_NE(it, after.end()) << "removed: " << path;
      EXPECT_EQ(it->second, content) << "changed: " << path;
    }
  }

  test::AgentHome h_;
  std::map<std::string, std::string> before_;
};

TEST_F(PathAttackTest, SessionIdsAreRefusedByTheMessageReader) {
  const std::string project = h_.project().string();
  for (const auto& id : kEscapes) {
    auto r = test::invoke("get_session_messages", {{"projectPath", project}, {"sessionId", id}});
    expect_no_secret(r, id);
    if (r.ok()) {
      EXPECT_EQ(r.value()["total"], 0) << id;  // a harmless plain name that has no file
    }
  }
  EXPECT_EQ(test::invoke("get_session_messages", {{"projectPath", project}, {"sessionId", "ok"}}).value()["total"], 1);
}

// The piece reader takes file offsets and the file's stamp: even with the stamp of the file a name
// would reach, the secret's bytes never come back.
TEST_F(PathAttackTest, SessionIdsAreRefusedByThePieceReader) {
  const std::string project = h_.project().string();
  const std::string outside = project + "/.velmir/sessions/../secret.json";
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  const std::string stamp = std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec);
  const uint64_t from = std::string_view(R"({"messages":[")").size();
  for (const auto& id : kEscapes) {
    auto r = test::invoke("get_session_text", {{"projectPath", project},
                                               {"sessionId", id},
                                               {"from", from},
                                               {"to", from + std::string_view(kSecret).size()},
                                               {"stamp", stamp}});
    expect_no_secret(r, id);
  }
}

TEST_F(PathAttackTest, SessionIdsAndTaskTextsCannotBreakOutOfTheScripts) {
  // Values that would end the Python string and run code if they were pasted in raw.
  const fs::path marker = h_.home() / "pwned";
  const std::vector<std::string> payloads = {
      "x'); open(" + python_marker(marker) + ", 'w'); ('",
      "x\"); open(" + python_marker(marker) + ", 'w'); (\"",
      "x\"\"\"); open(" + python_marker(marker) + ", 'w'); (\"\"\"",
      "x\\'); open(" + python_marker(marker) + ", 'w'); ('",
      "x\n__import__('os').system('touch " + marker.string() + "')\n",
      "{__import__('os').system('touch " + marker.string() + "')}",
  };
  test::RecordingSink sink;
  for (const auto& p : payloads) {
    expect_no_secret(test::invoke("create_session", {{"projectPath", h_.project().string()}, {"task", p}}), p);
    auto run = test::invoke("run_task", {{"task", p}, {"projectPath", h_.project().string()}, {"sessionId", p}}, &sink);
    expect_no_secret(run, p);
    ASSERT_TRUE(sink.wait_for(
        [&](const auto& events) {
          for (const auto& e : events)
            if (e.payload.is_object() && e.payload.value("type", "") == "complete" &&
                e.payload.value("session_id", "") == p)
              return true;
          return false;
        },
        60000))
        << p;
    EXPECT_FALSE(fs::exists(marker)) << p;
  }
  attacks += static_cast<int>(payloads.size());  // each through two commands, counted once above as well
  // The stand-in agent keeps its sessions where they belong.
  for (const auto& e : fs::recursive_directory_iterator(h_.home()))
    if (e.path().extension() == ".json" && e.path().string().find("/.velmir/sessions/") == std::string::npos &&
        e.path().filename() != "secret.json" && e.path().string().find("/.velmir/jobs/") == std::string::npos &&
        e.path().filename() != "velmir_config.yaml")
      ADD_FAILURE() << "written outside the sessions folder: " << e.path();
}

TEST_F(PathAttackTest, JobIdsAreRefusedAndLogsStayInsideTheProject) {
  const std::string project = h_.project().string();
  for (const auto& id : kEscapes) {
    for (const char* command : {"read_job_log", "kill_job"}) {
      auto r = test::invoke(command, {{"projectPath", project}, {"jobId", id}});
      expect_no_secret(r, std::string(command) + " " + id);
      ASSERT_FALSE(r.ok()) << id;
      EXPECT_EQ(r.error(), "invalid job id") << command << " " << id;
    }
  }
  // A record inside may still name a log outside: refused whether by climbing, by an absolute path or
  // through a symbolic link.
  fs::create_symlink(h_.home() / "secret", h_.project() / "link.log");
  const std::pair<const char*, std::string> logs[] = {{"climb", "../secret"},
                                                      {"absolute", (h_.home() / "secret").string()},
                                                      {"link", "link.log"},
                                                      {"sibling", "../proj2/x.log"}};
  test::write_file(h_.home() / "proj2/x.log", kSecret);
  before_ = snapshot(h_.home());
  for (const auto& [id, log] : logs) {
    test::write_file(h_.project() / ".velmir/jobs" / (std::string(id) + ".json"), json{{"log_path", log}}.dump());
    auto r = test::invoke("read_job_log", {{"projectPath", project}, {"jobId", id}});
    expect_no_secret(r, log);
    ASSERT_FALSE(r.ok()) << log;
    EXPECT_EQ(r.error(), "job log escapes the project") << log;
  }
  before_ = snapshot(h_.home());
}

TEST_F(PathAttackTest, SkillNamesAreRefusedForSaveAndDelete) {
  const fs::path skills = h_.home() / ".local/share/com.velmir/skills";
  // A link inside the skills folder to a folder outside: deleting it removes the link only.
  fs::create_directories(h_.home() / "precious");
  test::write_file(h_.home() / "precious/data", "keep me");
  fs::create_directory_symlink(h_.home() / "precious", skills / "linked");
  before_ = snapshot(h_.home());
  for (const auto& name : kEscapes) {
    json req = {{"req",
                 {{"name", name},
                  {"description", kSecret},
                  {"parameters", ""},
                  {"examples", ""},
                  {"apiUrl", ""},
                  {"apiKey", ""}}}};
    auto saved = test::invoke("save_user_skill", req);
    ++attacks;
    EXPECT_FALSE(saved.ok()) << name;
    auto deleted = test::invoke("delete_user_skill", {{"name", name}});
    ++attacks;
    EXPECT_FALSE(deleted.ok()) << name;
  }
  ASSERT_TRUE(test::invoke("delete_user_skill", {{"name", "linked"}}).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(skills / "linked")));
  EXPECT_EQ(test::read_file(h_.home() / "precious/data"), "keep me");
  fs::create_directory_symlink(h_.home() / "precious", skills / "linked");  // as the snapshot had it
}

TEST(PathAttackSummary, Figures) {
  // Read by the reliability notes; printed, never asserted.
  std::cout << "path attacks tried before this test: " << attacks << "\n";
}

}  // namespace
}  // namespace velmir
