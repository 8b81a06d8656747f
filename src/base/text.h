#pragma once
// Text helpers shared by every area: UTF-8 repair and cutting, quoted forms for log records.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmir {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// The longest prefix of at most max_bytes that does not split a character.
std::string_view cut_at_char_boundary(std::string_view text, size_t max_bytes);

// The text between double quotes, with quotes, backslashes and control characters escaped
// (the form in which paths and ids appear in log records).
std::string quoted_form(std::string_view text);
inline std::string quoted_form(const std::filesystem::path& p) { return quoted_form(std::string_view(path_text(p))); }

// Unicode white space trimmed at both ends.
std::string_view trim_unicode_space(std::string_view text);

// The system's description of an errno value, with its number.
std::string system_error_text(int code);

// An optional as the logs show it: None, Some(5), or Some("id") with the text quoted as quoted_form does.
std::string some_or_none(std::optional<uint64_t> v);
std::string some_or_none(const std::optional<std::string>& v);

}  // namespace velmir
