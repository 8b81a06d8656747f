// Every folder the client creates (or has its scripts create) in the user's data folder, and the folder
// an update is downloaded to, is the owner's alone whatever the umask, so no other local user can swap a
// skill's, the configuration's or the update image's files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "commands/sessions.h"
#include "commands/updates/update_download.h"
#include "core/app_state.h"
#include "integration/agent_home.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

mode_t mode_of(const fs::path& p) {
  struct stat st = {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

json skill(const std::string& name) {
  return {
      {"req",
       {{"name", name}, {"description", ""}, {"parameters", ""}, {"examples", ""}, {"apiUrl", ""}, {"apiKey", ""}}}};
}

TEST(PrivateFoldersTest, FoldersTheClientCreatesAreOwnerOnlyWhateverTheUmask) {
  ScopedUmask open_umask(0);
  struct Case {
    const char* what;
    std::function<void(const test::AgentHome&)> act;
    std::vector<std::string> created;  // relative to the home folder
  } cases[] = {
      {"start-up",
       [](const test::AgentHome&) { AppState state; },
       {".local", ".local/share", ".local/share/com.velmir"}},
      {"saving a skill",
       [](const test::AgentHome&) { ASSERT_TRUE(test::invoke("save_user_skill", skill("notes")).ok()); },
       {".local", ".local/share", ".local/share/com.velmir", ".local/share/com.velmir/skills",
        ".local/share/com.velmir/skills/notes"}},
      {"opening the skills folder",
       [](const test::AgentHome&) { ASSERT_TRUE(test::invoke("open_skills_dir", json::object()).ok()); },
       {".local", ".local/share", ".local/share/com.velmir", ".local/share/com.velmir/skills"}},
      {"the session script",
       [](const test::AgentHome& h) { ASSERT_TRUE(create_session(h.project().string(), "t").ok()); },
       {".local/share/com.velmir", ".local/share/com.velmir/skills"}},
      // The folder is made before any source is asked; none answers here.
      {"an update download",
       [](const test::AgentHome& h) {
         DownloadPlan plan;
         plan.target = h.home() / "Downloads/Velmir_1.9.0_aarch64.dmg";
         plan.sources = {"http://127.0.0.1:9/none"};
         plan.retry_pause = std::chrono::milliseconds(1);
         test::RecordingSink sink;
         EXPECT_FALSE(download_update_with(sink, "1.9.0", plan).ok());
       },
       {"Downloads"}},
  };
  for (const auto& c : cases) {
    test::AgentHome home;
    if (std::string(c.what) == "the session script") fs::create_directories(home.home() / ".local/share");
    c.act(home);
    for (const auto& rel : c.created) EXPECT_EQ(mode_of(home.home() / rel), 0700u) << c.what << ": " << rel;
  }
}

}  // namespace
}  // namespace velmir
