/*
 * Replaces invalid UTF-8 first, then double-quotes the text with backslash escapes for backslash,
 * quote, newline, return and tab.
 */
#include "commands/python/literal.h"

#include "base/escape.h"
#include "base/text.h"

namespace velmir {

std::string python_string_literal(std::string_view text) {
  static constexpr EscapeStyle kPython = make_escape_style(
      {{'\\', '\\'}, {'"', '"'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}}, true, {"\\x", "", 2});
  return double_quoted_escaped(kPython, utf8_lossy(text));
}

}  // namespace velmir
