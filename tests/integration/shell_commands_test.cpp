// The shell's reveal command with the opener used without a window: a fake xdg-open records the folder
// it was asked to open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "commands/shell.h"
#include "core/xdg_open.h"
#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;

TEST(ShellCommandsTest, RevealOpensTheParentFolderWithOrWithoutATrailingSlash) {
  test::TempDir dir;
  test::write_file(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/../opened\"\n");
  fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
  test::ScopedEnv path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
  test::write_file(dir / "proj/docs/report.txt", "x");
  const std::string root = (dir / "proj").string();
  const std::string docs = root + "/docs";

  struct Case {
    std::string path;
    std::optional<std::string> opened;  // nullopt: refused as missing
  } cases[] = {
      {docs, root},
      {docs + "/", root},
      {docs + "//", root},
      {docs + "/report.txt", docs},
      {docs + "/report.txt/", std::nullopt},  // a file named as a folder does not exist
      {"", std::nullopt},
  };
  XdgDesktopOpener opener;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    auto answer = reveal_in_finder(opener, c.path);
    if (!c.opened) {
      ASSERT_FALSE(answer.ok()) << c.path;
      EXPECT_EQ(answer.error(), "文件不存在");
      continue;
    }
    EXPECT_TRUE(answer.ok()) << c.path;
    expected.push_back(*c.opened);
  }

  // xdg-open is not waited for: its records arrive in their own time, in any order.
  std::vector<std::string> opened;
  for (int i = 0; i < 100 && opened.size() < expected.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::istringstream in(test::read_file(dir / "opened"));
    opened.clear();
    for (std::string l; std::getline(in, l);) opened.push_back(l);
  }
  std::sort(opened.begin(), opened.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);
}

}  // namespace
}  // namespace velmir
