/*
 * Checks and walks JSON text without building a tree. skip_string, skip_key, skip_value and
 * skip_elements move a pointer taken by reference through the text and return false at the first
 * thing that does not fit, keeping nesting on a caller-owned vector `open` instead of recursing.
 * element_offsets makes one raw pass over already-accepted text, counting depth to find where
 * top-level array elements begin. first_repeated_member instead drives nlohmann's SAX parser with
 * a handler that numbers the top-level elements and stops at the first duplicate of a listed key.
 */
#include "base/json/scanner.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "base/json/lexer.h"

namespace velmir::json_scan {
namespace {

using json_lex::byte_at;
using json_lex::is_digit;
using json_lex::skip_space;
using nlohmann::json;

// The reader keeps integers of up to 64 bits and makes a double of every other number; a double out
// of range is its parse error. Anything from_chars does not read as a finite double (underflow
// included) is left to the tree path.
bool skip_number(const char*& p, const char* end) {
  // start is kept so the number's length, and the text for the double check, are measured from its
  // first byte, sign included.
  const char* start = p;
  bool integral;
  if (!json_lex::read_number(p, end, integral)) return false;
  // Nineteen characters, sign included, are at most 19 digits. For example, 9999999999999999999
  // passes here, while any 20-character integer goes on to the double check.
  if (integral && p - start <= 19) return true;  // fits 64 bits
  double value;
  // Fractions, exponents and longer integers pass only as finite doubles, so 1e400 returns false.
  return json_lex::finite_double(start, p, value);
}

}  // namespace

bool skip_string(const char*& p, const char* end, std::string* decoded) {
  // The callers put p on the opening quote: skip_key and skip_value check for it before calling.
  ++p;
  for (;;) {
    const char* run = p;
    json_lex::skip_plain(p, end);
    if (decoded) decoded->append(run, static_cast<size_t>(p - run));
    // Running out of text inside the literal is an unclosed string. decoded then keeps the partial
    // text.
    if (p == end) return false;
    const uint8_t c = byte_at(p);
    if (c == '"') {
      ++p;
      return true;
    }
    if (c >= 0x80) {
      const size_t n = json_lex::utf8_sequence(p, end);
      // A zero length means the byte does not begin a complete UTF-8 sequence. The raw bytes are
      // copied unchanged.
      if (n == 0) return false;
      if (decoded) decoded->append(p, n);
      p += n;
      continue;
    }
    uint32_t cp;
    if (c != '\\' || !json_lex::read_escape(p, end, cp)) return false;  // or a raw control character
    // The escape's code point is re-encoded as UTF-8, so decoded never holds the backslash form.
    if (decoded) json_lex::append_utf8(cp, *decoded);
  }
}

// Used for the first key after `{` and for each key after a comma. On success, p sits just after
// the colon and the value's leading space is left for the next step.
bool skip_key(const char*& p, const char* end, std::string* decoded) {
  skip_space(p, end);
  if (p == end || *p != '"' || !skip_string(p, end, decoded)) return false;
  skip_space(p, end);
  if (p == end || *p != ':') return false;
  ++p;
  return true;
}

// open gets one '{' or '[' per unclosed container, innermost last. It is cleared first, so a
// previous failed call leaves nothing behind. Tracing `[1,{"a":2}]`: push '[', read 1, the comma
// breaks out, push '{' and take key "a", read 2, '}' pops, ']' pops, open is empty so true.
bool skip_value(const char*& p, const char* end, std::vector<char>& open) {
  open.clear();
  for (;;) {
    skip_space(p, end);
    if (p == end) return false;
    const char c = *p;
    if (c == '{' || c == '[') {
      ++p;
      skip_space(p, end);
      if (p == end) return false;
      // An empty container is complete at once and goes on to the separator handling, like a
      // scalar.
      if (*p == (c == '{' ? '}' : ']')) {
        ++p;
      } else {
        open.push_back(c);
        // A non-empty object needs a key first, so the next pass starts at the member's value.
        if (c == '{' && !skip_key(p, end)) return false;
        continue;
      }
    } else if (c == '"') {
      if (!skip_string(p, end, nullptr)) return false;
    } else if (c == '-' || is_digit(c)) {
      if (!skip_number(p, end)) return false;
    } else if (json_lex::read_literal(p, end).empty()) {
      return false;
    }
    // After a value: a separator, or the ends of the containers it closes.
    for (;;) {
      // Only an empty stack ends the walk. p is left just after the value, and any text after it
      // is not looked at.
      if (open.empty()) return true;
      skip_space(p, end);
      if (p == end) return false;
      const bool object = open.back() == '{';
      if (*p == ',') {
        ++p;
        // In an array the next pass reads the element itself. So `[1,]` fails when that pass finds
        // ']' where a value must be.
        if (object && !skip_key(p, end)) return false;
        break;
      }
      // A closer of the wrong kind, as in `[1}`, is rejected.
      if (*p != (object ? '}' : ']')) return false;
      ++p;
      open.pop_back();
    }
  }
}

// Each element is recorded as a view into the input, from its first non-space byte to its end. For
// `[ 1 , "a" ]` that gives `1` and `"a"`, so the text must outlive elements. Elements are
// appended, and those found before a failure stay.
bool skip_elements(const char*& p, const char* end, std::vector<std::string_view>& elements, std::vector<char>& open) {
  ++p;
  skip_space(p, end);
  // `[]` and `[  ]` add nothing.
  if (p < end && *p == ']') {
    ++p;
    return true;
  }
  for (;;) {
    skip_space(p, end);
    const char* begin = p;
    if (!skip_value(p, end, open)) return false;
    elements.emplace_back(begin, static_cast<size_t>(p - begin));
    skip_space(p, end);
    if (p == end) return false;
    if (*p == ']') {
      ++p;
      return true;
    }
    if (*p != ',') return false;
    ++p;
  }
}

// Validates nothing and relies on the text being accepted already. expect_element is set after the
// outermost `[` and after each depth-1 comma, and the next non-space byte's offset is recorded.
// `[1, [2,3]]` gives 1 and 4, because the inner comma is at depth 2.
std::vector<size_t> element_offsets(std::string_view text) {
  std::vector<size_t> starts;
  int depth = 0;
  bool in_string = false, escaped = false, expect_element = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // A backslash makes the next byte literal, so `\"` does not end the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    // A `]` right after the opening bracket is an empty array, so no offset is recorded.
    if (expect_element && c != ']') starts.push_back(i);
    expect_element = false;
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth == 1 && c == '[') expect_element = true;
    } else if (c == ']' || c == '}') --depth;
    else if (c == ',' && depth == 1) expect_element = true;
  }
  return starts;
}

namespace {

// The parser's own callback rescans the array at every element's end (2M elements took minutes): these
// events are followed instead.
class RepeatedMemberSax : public json::json_sax_t {
 public:
  // seen_ holds one flag per key, parallel to keys_. The views in keys_ point at the caller's
  // strings.
  explicit RepeatedMemberSax(std::initializer_list<std::string_view> keys) : keys_(keys), seen_(keys.size()) {}
  RepeatedMember found;

  // Each scalar counts as one element when it sits directly in the top-level array.
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(json::number_integer_t) override { return value(); }
  bool number_unsigned(json::number_unsigned_t) override { return value(); }
  bool number_float(json::number_float_t, const json::string_t&) override { return value(); }
  bool string(json::string_t&) override { return value(); }
  bool binary(json::binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // Keys are looked at only in an object that is itself an element of the top-level array. With
  // keys {"id"} and `[{"id":1},{"id":2,"id":3}]`, element 0 sets the flag, element 1 clears it on
  // opening, and its second "id" records {"id", 1].
  bool key(json::string_t& k) override {
    if (depth_ != 2 || !in_element_object_) return true;
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (k != keys_[i]) continue;
      if (seen_[i]) {
        found = {k, current_};
        return false;  // found: the rest of the text is not needed
      }
      seen_[i] = true;
    }
    return true;
  }
  // Stopping on an error leaves found as it was: element -1 unless a repeat came earlier.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value() {
    if (depth_ == 1 && top_is_array_) ++current_;
    return true;
  }
  // depth_ is read before it is raised. A container directly inside the top-level array is an
  // element, so it is numbered and its flags are reset.
  bool open(bool object) {
    if (depth_ == 0) top_is_array_ = !object;
    if (depth_ == 1 && top_is_array_) {
      ++current_;
      in_element_object_ = object;
      seen_.assign(seen_.size(), false);
    }
    ++depth_;
    return true;
  }
  bool close() {
    // Dropping back to depth 1 means an element closed.
    if (--depth_ == 1) in_element_object_ = false;
    return true;
  }

  std::vector<std::string_view> keys_;
  std::vector<bool> seen_;
  // current_ starts at -1, so the first element becomes 0.
  int depth_ = 0, current_ = -1;
  bool top_is_array_ = false, in_element_object_ = false;
};

}  // namespace

RepeatedMember first_repeated_member(std::string_view text, std::initializer_list<std::string_view> keys) {
  RepeatedMemberSax sax(keys);
  // The parse's own result is not needed: a stop from key() or an error leaves found holding the
  // answer.
  json::sax_parse(text.begin(), text.end(), &sax);
  return sax.found;
}

}  // namespace velmir::json_scan
