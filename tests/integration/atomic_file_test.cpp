// Whole-file replacement: permissions kept, links followed, and a failed write leaves the old file.
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/plain_user.h"
#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st = {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

size_t entries_in(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFileTest, ReplacesContentKeepingTheOldModeAndFollowingLinks) {
  test::TempDir dir;
  fs::path target = dir / "real.yaml";
  test::write_file(target, "old");
  ::chmod(target.c_str(), 0640);
  fs::create_symlink("real.yaml", dir / "link.yaml");

  ASSERT_TRUE(replace_file_atomically(dir / "link.yaml", "new content").ok());
  EXPECT_TRUE(fs::is_symlink(dir / "link.yaml"));
  EXPECT_EQ(test::read_file(target), "new content");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(entries_in(dir.path()), 2u);  // no temporary file left behind
}

TEST(AtomicFileTest, NewFilesGetTheRequestedMode) {
  test::TempDir dir;
  ASSERT_TRUE(replace_file_atomically(dir / "secret", "k", 0600).ok());
  EXPECT_EQ(mode_of(dir / "secret"), 0600u);
  // An existing file keeps its own mode even when a new-file mode is given.
  ::chmod((dir / "secret").c_str(), 0644);
  ASSERT_TRUE(replace_file_atomically(dir / "secret", "k2", 0600).ok());
  EXPECT_EQ(mode_of(dir / "secret"), 0644u);
}

TEST(AtomicFileTest, AFailedWriteLeavesTheOldFileWhole) {
  test::TempDir dir;
  fs::path target = dir / "config.yaml";
  test::write_file(target, "the old, whole file");

  // A file-size limit makes the write fail halfway, as a full disk would.
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto r = replace_file_atomically(target, std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
  EXPECT_EQ(test::read_file(target), "the old, whole file");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFileTest, MissingFoldersAndFolderTargetsAreErrors) {
  test::TempDir dir;
  EXPECT_FALSE(replace_file_atomically(dir / "no/such/file", "x").ok());
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(replace_file_atomically(dir / "folder", "x").ok());
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

// The replacement's answer as a user without root's override of file modes gives it ("" for success): run
// in a child that takes the nobody account when the tests run as root (the folder is handed to it first).
std::string replace_as_plain_user(const fs::path& dir, const fs::path& target, const std::string& content) {
  if (::geteuid() == 0) {
    for (const auto& p : {dir, target}) EXPECT_EQ(::chown(p.c_str(), test::kNobody, test::kNobody), 0) << p;
  }
  auto run = test::run_as_plain_user([&] {
    auto r = replace_file_atomically(target, content);
    std::string answer = r.ok() ? "" : r.error();
    if (::write(1, answer.data(), answer.size()) < 0) ::_exit(3);
  });
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  return run.out;
}

TEST(AtomicFileTest, AReadOnlyFileIsRefusedAsAPlainWriteWouldRefuseIt) {
  test::TempDir dir;
  fs::path target = dir / "recent_projects.json";
  test::write_file(target, "[]");
  ::chmod(target.c_str(), 0444);
  EXPECT_EQ(replace_as_plain_user(dir.path(), target, "[1]"), "Permission denied (os error 13)");
  EXPECT_EQ(test::read_file(target), "[]");
  EXPECT_EQ(mode_of(target), 0444u);
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // Writable again: replaced as before.
  ::chmod(target.c_str(), 0644);
  EXPECT_EQ(replace_as_plain_user(dir.path(), target, "[1]"), "");
  EXPECT_EQ(test::read_file(target), "[1]");
}

}  // namespace
}  // namespace velmir
