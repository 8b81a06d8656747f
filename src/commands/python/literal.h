#pragma once
// Every value put into an embedded Python script goes through here.
#include <string>
#include <string_view>

namespace velmir {

// A Python string literal (with its quotes) denoting exactly the text: backslash, quote and every
// control character escaped; invalid UTF-8 becomes U+FFFD first.
std::string python_string_literal(std::string_view text);

}  // namespace velmir
