/*
 * UTF-8 checking, repair and cutting, Unicode trimming and quoted forms for logs. sequence_at
 * classifies the sequence at one index: is_valid_utf8 stops at the first invalid one, and
 * utf8_lossy copies valid runs and replaces each invalid one.
 */
#include "base/text.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/escape.h"

namespace velmir {
namespace {

// The UTF-8 sequence starting at s[i]: its length when valid (valid = true), otherwise how many bytes
// make one replacement (the maximal subpart rule).
size_t sequence_at(std::string_view s, size_t i, bool& valid) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  valid = c < 0x80;
  if (valid) return 1;
  size_t n;
  // lo and hi narrow the second byte for leads that would give overlong forms, surrogates or code
  // points past the Unicode range. After E0, for example, only A0 to BF may follow.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Bytes 80 to C1 and F5 to FF never start a sequence and are replaced alone.
    return 1;
  }
  // A bad second byte replaces only the lead. The next byte is examined on its own.
  if (i + 1 >= s.size() || b(i + 1) < lo || b(i + 1) > hi) return 1;
  size_t k = 2;
  while (k < n && i + k < s.size() && (b(i + k) & 0xC0) == 0x80) ++k;
  valid = k == n;
  return k;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  bool valid = true;
  for (size_t i = 0; i < bytes.size() && valid;) i += sequence_at(bytes, i, valid);
  return valid;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // run marks the first byte not yet copied. Valid bytes are copied in blocks when an invalid
  // sequence or the end is reached.
  size_t i = 0, run = 0;
  while (i < bytes.size()) {
    bool valid;
    size_t n = sequence_at(bytes, i, valid);
    if (!valid) {
      out.append(bytes.substr(run, i - run));
      out.append("\xEF\xBF\xBD");
      run = i + n;
    }
    i += n;
  }
  // run stays 0 only when nothing was invalid, so out is discarded and the input is copied.
  if (run == 0) return std::string(bytes);
  out.append(bytes.substr(run));
  return out;
}

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

std::string_view cut_at_char_boundary(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string quoted_form(std::string_view text) {
  static constexpr EscapeStyle kLogForm = make_escape_style(
      {{'"', '"'}, {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'\0', '0'}}, true, {"\\u{", "}", 0});
  return double_quoted_escaped(kLogForm, text);
}

namespace {

// Removes one Unicode white-space character at the front (or the back); false when none is there.
bool drop_space(std::string_view& text, bool at_front) {
  // Unicode White_Space code points, as UTF-8.
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (text.empty()) return false;
  const char c = at_front ? text.front() : text.back();
  // ASCII space and tab through carriage return are one byte each.
  size_t n = c == ' ' || (c >= '\t' && c <= '\r') ? 1 : 0;
  for (size_t i = 0; n == 0 && i < std::size(kSpaces); ++i)
    if (at_front ? text.starts_with(kSpaces[i]) : text.ends_with(kSpaces[i])) n = kSpaces[i].size();
  if (n == 0) return false;
  if (at_front) text.remove_prefix(n);
  else text.remove_suffix(n);
  return true;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  while (drop_space(text, true)) {
  }
  while (drop_space(text, false)) {
  }
  return text;
}

std::string system_error_text(int code) {
  char buf[256];
  // The GNU form returns a pointer that may be buf or a static string, so text is used rather than
  // buf.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string some_or_none(std::optional<uint64_t> v) { return v ? "Some(" + std::to_string(*v) + ")" : "None"; }

std::string some_or_none(const std::optional<std::string>& v) {
  return v ? "Some(" + quoted_form(std::string_view(*v)) + ")" : "None";
}

}  // namespace velmir
