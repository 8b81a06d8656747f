// The data folder, the agent's source folder and AppState, with real folders and a relocated binary.
#include "core/app_state.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include "runtime/process.h"
#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(UserConfigDirTest, BaseComesFromXdgDataHomeOrTheHomeFolder) {
  std::string db_home = getpwuid(getuid())->pw_dir;
  struct Case {
    std::optional<std::string> home, xdg;
    std::string expected;
  } cases[] = {
      {"/h/u", std::nullopt, "/h/u/.local/share/com.velmir"},
      {"/h/u", "/data", "/data/com.velmir"},
      {"/h/u", "", "/h/u/.local/share/com.velmir"},
      {"/h/u", "relative/data", "/h/u/.local/share/com.velmir"},
      {"", std::nullopt, db_home + "/.local/share/com.velmir"},
      {std::nullopt, std::nullopt, db_home + "/.local/share/com.velmir"},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(user_config_dir(), fs::path(c.expected))
        << c.home.value_or("<unset>") << " " << c.xdg.value_or("<unset>");
  }
}

// Runs a copy of velmir-invoke placed at `exe` with the given working folder and home, and returns the
// folder its source-folder lookup logged ("" when it found none).
std::string detected_from(const fs::path& exe, const fs::path& cwd, const fs::path& home) {
  fs::create_directories(exe.parent_path());
  fs::copy_file(test::binary_dir() / "velmir-invoke", exe, fs::copy_options::overwrite_existing);
  Command c(exe.string());
  c.arg("get_app_version");
  c.cwd = cwd.string();
  c.set_env("HOME", home.string());
  c.set_env("VELMIR_LOG", "info");
  c.env.emplace_back("XDG_DATA_HOME", std::nullopt);
  auto out = run_to_end(c);
  EXPECT_TRUE(out.ok());
  const std::string& err = out->err;
  auto at = err.find("Found velmir at: \"");
  if (at == std::string::npos) {
    EXPECT_NE(err.find("Could not find velmir source, using default"), std::string::npos) << err;
    return "";
  }
  at += 18;
  return err.substr(at, err.find('"', at) - at);
}

void make_sources(const fs::path& dir) { test::write_file(dir / "__init__.py", ""); }

TEST(DetectSourcePathTest, EachOfTheNineCandidatesIsFoundInItsPlace) {
  struct Case {
    const char* what;
    const char* sources;   // relative to the temporary root; where __init__.py goes
    const char* expected;  // relative to the root ("" prefix) or as built
    bool relative;
  } cases[] = {
      {"bundle resources beside MacOS", "X.app/Contents/Resources/velmir", "X.app/Contents/MacOS/../Resources/velmir",
       false},
      {"resources of the grandparent", "X.app/Resources/velmir", "X.app/Resources/velmir", false},
      {"two folders up", "w/velmir", "../../velmir", true},
      {"one folder up", "w/a/velmir", "../velmir", true},
      {"home project folder", "home/PycharmProjects/velmir_local/velmir", "home/PycharmProjects/velmir_local/velmir",
       false},
      {"home", "home/velmir", "home/velmir", false},
      {"working folder", "w/a/b/velmir", "w/a/b/velmir", false},
      {"beside the executable", "X.app/Contents/MacOS/velmir", "X.app/Contents/MacOS/velmir", false},
      {"lower-case resources", "X.app/Contents/MacOS/resources/velmir", "X.app/Contents/MacOS/resources/velmir", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    fs::create_directories(root / "w/a/b");
    fs::create_directories(root / "home");
    make_sources(root / c.sources);
    std::string found = detected_from(root / "X.app/Contents/MacOS/velmir-invoke", root / "w/a/b", root / "home");
    EXPECT_EQ(found, c.relative ? std::string(c.expected) : (root / c.expected).string());
  }
}

TEST(DetectSourcePathTest, OnlyFoldersHoldingInitCountAndTheEarliestWins) {
  TempDir root;
  fs::create_directories(root / "w/a/b");
  fs::create_directories(root / "home/velmir");                  // no __init__.py: skipped
  test::write_file(root / "w/a/b/velmir", "a plain file");       // not a folder: skipped
  make_sources(root / "X.app/Contents/MacOS/velmir");            // candidate 8
  make_sources(root / "X.app/Contents/MacOS/resources/velmir");  // candidate 9
  EXPECT_EQ(detected_from(root / "X.app/Contents/MacOS/velmir-invoke", root / "w/a/b", root / "home"),
            (root / "X.app/Contents/MacOS/velmir").string());

  TempDir empty;
  fs::create_directories(empty / "home/velmir");
  EXPECT_EQ(detected_from(empty / "bin/velmir-invoke", empty.path(), empty / "home"), "");
}

TEST(AppStateTest, CreatesTheDataFolderAndCopiesTheDefaultConfigOnce) {
  test::FakeHome home;
  fs::path sources = home.path() / "velmir";
  make_sources(sources);
  test::write_file(sources / "velmir_config.yaml", "model:\n  name: m\n");
  fs::permissions(sources / "velmir_config.yaml", fs::perms(0640));

  AppState state;
  EXPECT_EQ(state.config_path, home.data_dir() / "velmir_config.yaml");
  EXPECT_EQ(state.projects_file, home.data_dir() / "recent_projects.json");
  EXPECT_EQ(test::read_file(state.config_path), "model:\n  name: m\n");
  // The copy will hold the user's key: no bits for the group or others, the owner's kept.
  EXPECT_EQ(fs::status(state.config_path).permissions(), fs::perms(0600));
  for (auto [source_mode, copy_mode] : {std::pair{0644, 0600}, std::pair{0755, 0700}, std::pair{0444, 0400}}) {
    fs::remove(state.config_path);
    fs::permissions(sources / "velmir_config.yaml", fs::perms(source_mode));
    AppState fresh;
    EXPECT_EQ(fs::status(fresh.config_path).permissions(), fs::perms(copy_mode)) << std::oct << source_mode;
  }
  fs::permissions(state.config_path, fs::perms(0600));

  // An existing file, even an empty one, is never replaced.
  test::write_file(state.config_path, "");
  AppState again;
  EXPECT_EQ(test::read_file(again.config_path), "");
}

TEST(AppStateTest, AMissingDefaultOrAnUncreatableFolderOnlyLogs) {
  test::FakeHome home;
  make_sources(home.path() / "velmir");  // sources without a default config
  AppState state;
  EXPECT_TRUE(fs::is_directory(home.data_dir()));
  EXPECT_FALSE(fs::exists(state.config_path));

  // .local is a file, so the data folder cannot be created; construction still succeeds.
  test::FakeHome blocked;
  test::write_file(blocked.path() / ".local", "x");
  AppState degraded;
  EXPECT_EQ(degraded.config_path, blocked.data_dir() / "velmir_config.yaml");
  EXPECT_FALSE(fs::exists(blocked.data_dir()));
}

}  // namespace
}  // namespace velmir
