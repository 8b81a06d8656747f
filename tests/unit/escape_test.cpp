// The four quoted forms share one escaping core; each must keep its own spelling byte for byte.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/canonical_writer.h"
#include "base/text.h"
#include "base/yaml_tree.h"
#include "commands/python/literal.h"

namespace velmir {
namespace {

// Bytes 0x20-0x7E: the same in every format, only the quote and the backslash escaped.
constexpr std::string_view kPrintable =
    R"( !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~)";

std::string every_ascii_byte() {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  return all;
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(text, out);
  return out;
}

// A scalar the writer must put in double quotes (a double-quoted one built here, no kept source).
std::optional<std::string> yaml_quoted(std::string text) {
  YamlNode value;
  value.type = YamlNode::Type::scalar;
  value.text = std::move(text);
  value.quoted = true;
  value.style = YamlNode::Style::double_quoted;
  YamlNode map = YamlNode::mapping();
  map.entries.emplace_back(YamlNode::string("k"), std::move(value));
  auto written = write_yaml(map);
  if (!written) return std::nullopt;
  return written.value();
}

TEST(EscapeTest, EveryAsciiByteKeepsItsSpellingInEachFormat) {
  const std::string all = every_ascii_byte();
  const std::string printable(kPrintable);
  const std::pair<std::string, std::string> cases[] = {
      {quoted_form(std::string_view(all)),
       R"("\0\u{1}\u{2}\u{3}\u{4}\u{5}\u{6}\u{7}\u{8}\t\n\u{b}\u{c}\r\u{e}\u{f})"
       R"(\u{10}\u{11}\u{12}\u{13}\u{14}\u{15}\u{16}\u{17}\u{18}\u{19}\u{1a}\u{1b}\u{1c}\u{1d}\u{1e}\u{1f})" +
           printable + R"(\u{7f}")"},
      {python_string_literal(all), R"("\x00\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f)"
                                   R"(\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f)" +
                                       printable + R"(\x7f")"},
      {json_string(all),
       R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
       R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f)" +
           printable + "\x7F\""},
      {yaml_quoted(all).value_or("refused"), R"(k: "\0\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0B\x0C\r\x0E\x0F)"
                                             R"(\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F)" +
                                                 printable + "\\x7F\"\n"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(EscapeTest, CanonicalWriterSpellsEscapedInputAsTheStringWriter) {
  // Every ASCII code point written as \u00XX in the input: the event path's escaper on each one.
  std::string literal = "\"";
  static constexpr char kHexDigits[] = "0123456789abcdef";
  for (int c = 0; c < 0x80; ++c) literal += std::string("\\u00") + kHexDigits[c >> 4] + kHexDigits[c & 0xF];
  literal += '"';
  std::string out;
  ASSERT_TRUE(CanonicalJson().write(literal, out));
  EXPECT_EQ(out, json_string(every_ascii_byte()));
}

TEST(EscapeTest, YamlEscapesC1SeparatorsAndNonCharactersAndRefusesInvalidUtf8) {
  EXPECT_EQ(yaml_quoted("\xC2\x80\xC2\x9F\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9\xEF\xBB\xBF\xEF\xBF\xBE\xEF\xBF\xBF\xC3\xA9"),
            "k: \"\\x80\\x9F\xC2\xA0\\u2028\\u2029\\uFEFF\\uFFFE\\uFFFF\xC3\xA9\"\n");
  EXPECT_EQ(yaml_quoted("a\xFF"), std::nullopt);
}

}  // namespace
}  // namespace velmir
