// The shell's reveal command with the opener used without a window: a fake xdg-open records the folder
// it was asked to open. open_url with a recording opener: what reaches the desktop.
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

TEST(ShellCommandsTest, OpenUrlHandsTheDesktopOnlyWebMailAndTelephoneLinks) {
  // The page passes whatever a link in agent output said; the desktop would open any of these.
  test::RecordingOpener opener;
  const std::string refused = "打开链接失败: 只能打开 http、https、mailto 或 tel 链接";
  struct Case {
    std::string url;
    bool opened;
  } cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://127.0.0.1:8080/", true},
      {"mailto:someone@example.com", true},
      {"tel:0123", true},
      {"file:///etc/passwd", false},
      {"smb://host/share", false},
      {"ssh://host", false},
      {"javascript:alert(1)", false},
      {"velmir://app/index.html", false},
      {"/etc/passwd", false},
      {"--help", false},
      {"HTTPS://example.com", false},
      {"https://", false},
      {" https://example.com", false},
      {"", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    auto r = open_url(opener, c.url);
    if (c.opened) {
      EXPECT_TRUE(r) << c.url;
      expected.push_back(c.url);
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error(), refused) << c.url;
    }
  }
  EXPECT_EQ(opener.opened, expected);
  // A mail link keeps only the fields a mail is written from.
  ASSERT_TRUE(open_url(opener, "mailto:a@b?attach=/etc/passwd&subject=s&%41ttach=~/.ssh/id_rsa"));
  EXPECT_EQ(opener.opened.back(), "mailto:a@b?subject=s");
  // Through the command bridge as the page calls it.
  EXPECT_EQ(test::invoke("open_url", {{"url", "file:///etc/passwd"}}).error(), refused);
}

}  // namespace
}  // namespace velmir
