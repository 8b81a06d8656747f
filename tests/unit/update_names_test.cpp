/*
 * Checks how update downloads are named and placed: the local path for an installer, the list of
 * mirror addresses for a version, and how a Content-Length header value is read. Each path case
 * sets or clears HOME and USERPROFILE through ScopedEnv before calling update_download_path. The
 * other tests are pure functions of their input.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "base/http_client.h"
#include "commands/updates/update_check.h"
#include "commands/updates/update_download.h"
#include "support/test_support.h"

namespace velmir {
namespace {

using test::ScopedEnv;

// The folder comes from HOME, then USERPROFILE, then "." as the last resort. A HOME that is not
// valid UTF-8 is passed over just like an unset one. The file name embeds the version exactly as
// given.
TEST(UpdateDownloadPath, HomeThenUserProfileThenCurrentFolder) {
  const std::string file = "Velmir_1.9.0_aarch64.dmg";
  {
    ScopedEnv home("HOME", "/home/ann");
    ScopedEnv profile("USERPROFILE", "/users/bob");
    EXPECT_EQ(update_download_path("1.9.0"), "/home/ann/Downloads/" + file);
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", "/users/bob");
    EXPECT_EQ(update_download_path("1.9.0"), "/users/bob/Downloads/" + file);
  }
  {
    ScopedEnv home("HOME", "/home/\xff\xfe");  // not valid UTF-8
    ScopedEnv profile("USERPROFILE", "/users/bob");
    EXPECT_EQ(update_download_path("1.9.0"), "/users/bob/Downloads/" + file);
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(update_download_path("1.9.0"), "./Downloads/" + file);
  }
}

// The version string is used verbatim, leading "v" included, both in the file name and in every
// address. The first mirror equals update_download_url, and all four addresses are distinct and
// use https.
TEST(MirrorUrls, FourSourcesCarryTheVersionUnchanged) {
  MirrorUrls m = build_mirror_urls("v1.9.0");
  EXPECT_EQ(m.file_name, "Velmir_v1.9.0_aarch64.dmg");
  ASSERT_EQ(m.urls.size(), 4u);
  EXPECT_EQ(m.urls[0], update_download_url("v1.9.0"));
  EXPECT_TRUE(m.urls[0].ends_with("/download/velmir-desktop/Velmir_v1.9.0_aarch64.dmg")) << m.urls[0];
  EXPECT_TRUE(m.urls[1].ends_with("/main/desktop/Velmir_v1.9.0_aarch64.dmg")) << m.urls[1];
  EXPECT_TRUE(m.urls[2].ends_with("velmir/raw/main/desktop/Velmir_v1.9.0_aarch64.dmg")) << m.urls[2];
  EXPECT_TRUE(m.urls[3].ends_with("/desktop/Velmir_v1.9.0_aarch64.dmg")) << m.urls[3];
  for (size_t i = 0; i < m.urls.size(); ++i) {
    EXPECT_TRUE(m.urls[i].starts_with("https://")) << m.urls[i];
    for (size_t j = i + 1; j < m.urls.size(); ++j) EXPECT_NE(m.urls[i], m.urls[j]);
  }
  // The proxy fronts the code host's address of the file, which must appear whole inside it.
  EXPECT_NE(m.urls[2].find("https://", 8), std::string::npos) << m.urls[2];
}

// Only an optional '+' followed by decimal digits is accepted. A missing header, empty text, a
// sign alone, a minus sign, inner spaces, hex, or a value one past UINT64_MAX all give 0. A caller
// therefore cannot tell a real zero length from a bad header.
TEST(ContentLength, UnsignedDecimalOrZero) {
  const std::pair<std::optional<std::string>, uint64_t> cases[] = {
      {"1048576", 1048576},
      {"+42", 42},
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", 0},
      {std::nullopt, 0},
      {"", 0},
      {"+", 0},
      {"-1", 0},
      {"12a", 0},
      {"1 2", 0},
      {"0x10", 0},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_content_length(text), expected) << text.value_or("<none>");
}

}  // namespace
}  // namespace velmir
