/*
 * Checks the text helpers and the log filter by feeding fixed inputs and comparing exact outputs:
 * repair of invalid UTF-8, cutting a string without splitting a character, escaped quoting,
 * trimming of Unicode white space, and choosing a log level for a target from a filter string. The
 * tests share no state and can run in any order.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "core/logging.h"

namespace velmir {
namespace {

// A maximal subpart is the longest prefix of a valid sequence. "\xe4\xb8" is one such prefix, so
// it gives one U+FFFD. In "\xed\xa0\x80", ED allows only 80..9F next, so each of the three bytes
// is its own subpart.
TEST(TextTest, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"é中😀", "é中😀"},
      {"a\xffz", "a\uFFFDz"},
      {"\xe4\xb8", "\uFFFD"},                  // a truncated three-byte character is one replacement
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is three
      {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  // The embedded NUL is valid UTF-8 and passes through, so the helper only replaces bytes and
  // never ends at a zero byte.
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(in)));
  }
}

// A cut never keeps part of a multi-byte character. It falls back to the character's first byte
// instead.
TEST(TextTest, CutsFallOnCharacterBoundaries) {
  // A cut at 200 would keep two of the three bytes of "中", so it drops back to 198. At 201 the
  // character is whole and is kept.
  std::string s = std::string(198, 'a') + "中" + "tail";  // bytes 198..200 are one character
  EXPECT_EQ(cut_at_char_boundary(s, 200).size(), 198u);
  EXPECT_EQ(cut_at_char_boundary(s, 201).size(), 201u);
  EXPECT_EQ(cut_at_char_boundary("short", 200), "short");
}

TEST(TextTest, QuotedFormEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted_form(std::string_view("/a \"b\"\\c\n\x01")), "\"/a \\\"b\\\"\\\\c\\n\\u{1}\"");
}

// Trimming uses Unicode white space, not only ASCII: U+3000, U+00A0, CR and U+2028 all count, so a
// string of only these trims to empty.
TEST(TextTest, TrimRemovesUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_space("\u3000 \t line \u00a0\r"), "line");
  EXPECT_EQ(trim_unicode_space(" \u2028 "), "");
}

// Per these cases: an empty filter gives info; a bare level applies to every target, in any letter
// case; a "name=level" directive also covers the commands target when it names the library. A
// trailing bare level sets the default for targets no directive names. A filter that names only
// other targets turns this one off.
TEST(LoggingTest, FilterSelectsLevelsPerTarget) {
  struct Case {
    const char* filter;
    const char* target;
    spdlog::level::level_enum level;
  } cases[] = {
      {"", kLibTarget, spdlog::level::info},
      {"warn", kCommandsTarget, spdlog::level::warn},
      {"DEBUG", kLibTarget, spdlog::level::debug},
      {"velmir_desktop_lib=debug", kCommandsTarget, spdlog::level::debug},
      {"velmir_desktop_lib::commands=error,info", kCommandsTarget, spdlog::level::err},
      {"velmir_desktop_lib::commands=error,info", kLibTarget, spdlog::level::info},
      {"other=trace", kLibTarget, spdlog::level::off},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_level(c.filter, c.target), c.level) << c.filter << " " << c.target;
}

}  // namespace
}  // namespace velmir
