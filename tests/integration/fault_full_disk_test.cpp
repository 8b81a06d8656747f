// Every file the client writes, on a full disk: a small tmpfs filled to the last block (or, where
// mounting is not allowed, a file size limit, which fails writes with EFBIG the same way). Each save
// answers a clear error and the old file stays whole; rewrites whose failure the client ignores leave
// the old record as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <fstream>

#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A home on a disk that is full once fill() has run.
class FullDisk {
 public:
  FullDisk() {
    mount_point_ = dir_.path() / "disk";
    fs::create_directories(mount_point_);
    mounted_ = ::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=512k,mode=0700") == 0;
    home_.emplace("HOME", (mount_point_ / "home").string());
    xdg_.emplace("XDG_DATA_HOME", std::nullopt);
    fs::create_directories(mount_point_ / "home");
  }
  ~FullDisk() {
    if (limited_) ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  fs::path data_dir() const { return mount_point_ / "home/.local/share/com.velmir"; }
  fs::path root() const { return mount_point_; }
  bool mounted() const { return mounted_; }

  void fill() {
    if (mounted_) {
      std::ofstream filler(mount_point_ / "filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), block.size()) && filler.flush()) {
      }
      return;
    }
    // Writes past 64 bytes fail with EFBIG (SIGXFSZ ignored), as a full disk fails them with ENOSPC.
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit small = old_limit_;
    small.rlim_cur = 64;
    limited_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  void release() {
    if (limited_) ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    limited_ = false;
    if (mounted_) fs::remove(mount_point_ / "filler");
  }
  // The error text a failed write carries.
  std::string disk_full_text() const {
    return mounted_ ? "No space left on device (os error 28)" : "File too large (os error 27)";
  }

 private:
  test::TempDir dir_;
  fs::path mount_point_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit old_limit_{};
  std::optional<test::ScopedEnv> home_, xdg_;
};

std::string big(char c) { return std::string(8192, c); }

TEST(FaultFullDiskTest, EverySaveAnswersAnErrorAndKeepsTheOldFile) {
  FullDisk disk;
  std::cout << "full disk by " << (disk.mounted() ? "a 512 KiB tmpfs" : "RLIMIT_FSIZE") << "\n";
  const json skill = {{"req",
                       {{"name", "weather"},
                        {"description", big('d')},
                        {"parameters", ""},
                        {"examples", ""},
                        {"apiUrl", ""},
                        {"apiKey", ""}}}};
  ASSERT_TRUE(test::invoke("set_config", {{"apiKey", "old-key"}, {"model", "old-model"}}).ok());
  ASSERT_TRUE(test::invoke("save_user_skill", skill).ok());
  ASSERT_TRUE(test::invoke("add_recent_project", {{"path", "/p/old"}, {"name", "old"}}).ok());
  const fs::path config = disk.data_dir() / "velmir_config.yaml";
  const fs::path md = disk.data_dir() / "skills/weather/SKILL.md";
  const fs::path projects = disk.data_dir() / "recent_projects.json";
  const std::string config_before = test::read_file(config), md_before = test::read_file(md),
                    projects_before = test::read_file(projects);

  disk.fill();
  json changed_skill = skill;
  changed_skill["req"]["description"] = big('e');
  struct Case {
    const char* command;
    json args;
    std::string error_prefix;
  } cases[] = {
      {"set_config", {{"apiKey", big('k')}, {"model", "new-model"}}, "Failed to write config: "},
      {"save_user_skill", changed_skill, "Failed to write SKILL.md: "},
      {"add_recent_project", {{"path", "/p/" + big('n')}, {"name", "new"}}, "Failed to write projects: "},
      {"remove_recent_project", {{"path", "/p/old"}}, "Failed to write projects: "},
  };
  for (const auto& c : cases) {
    auto answer = test::invoke(c.command, c.args);
    if (!disk.mounted() && std::string(c.command) == "remove_recent_project") continue;  // fits in 64 bytes
    ASSERT_FALSE(answer.ok()) << c.command;
    EXPECT_EQ(answer.error(), c.error_prefix + disk.disk_full_text()) << c.command;
  }
  disk.release();

  EXPECT_EQ(test::read_file(config), config_before);
  EXPECT_EQ(test::read_file(md), md_before);
  EXPECT_EQ(test::read_file(projects), projects_before);
  // Nothing half-written is left behind beside the files.
  for (const auto& entry : fs::recursive_directory_iterator(disk.data_dir()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  // With room again, the same save goes through.
  EXPECT_TRUE(test::invoke("set_config", {{"apiKey", "new-key"}, {"model", "new-model"}}).ok());
}

TEST(FaultFullDiskTest, JobRewritesThatCannotBeWrittenLeaveTheRecord) {
  FullDisk disk;
  const fs::path project = disk.root() / "proj";
  const fs::path jobs = project / ".velmir/jobs";
  // A running job whose process is gone: list_jobs marks it interrupted but cannot store that.
  const std::string record = R"({"command":")" + big('c') + R"(","job_id":"dead","pid":0,"status":"running"})";
  test::write_file(jobs / "dead.json", record);

  disk.fill();
  auto list = test::invoke("list_jobs", {{"projectPath", project.string()}});
  disk.release();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), 1u);
  EXPECT_EQ(list.value()[0]["status"], "interrupted");  // the answer still shows the change
  EXPECT_EQ(test::read_file(jobs / "dead.json"), record);
}

}  // namespace
}  // namespace velmir
