#include "base/json/canonical_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>

#include "base/escape.h"
#include "base/json/lexer.h"

namespace velmir {
namespace {

constexpr size_t kMaxDepth = 256;

using json_lex::append_utf8;
using json_lex::byte_at;
using json_lex::is_digit;
using json_lex::kPlainByte;
using json_lex::skip_space;

// How the writer spells a code point below 0x80 inside a string (DEL as it is).
constexpr EscapeStyle kJson = make_escape_style(
    {{'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\f', 'f'}, {'\r', 'r'}, {'"', '"'}, {'\\', '\\'}}, false,
    {"\\u00", "", 2});

// The string literal at p (on its opening quote), written to out in the writer's spelling; its decoded
// bytes also go to decoded when given. p ends after the closing quote.
bool scan_string(const char*& p, const char* end, std::string& out, std::string* decoded) {
  ++p;
  out.push_back('"');
  for (;;) {
    const char* run = p;
    json_lex::skip_plain(p, end);
    if (p != run) {
      out.append(run, static_cast<size_t>(p - run));
      if (decoded) decoded->append(run, static_cast<size_t>(p - run));
    }
    if (p == end) return false;
    const uint8_t c = byte_at(p);
    if (c == '"') {
      ++p;
      out.push_back('"');
      return true;
    }
    if (c >= 0x80) {
      const size_t n = json_lex::utf8_sequence(p, end);
      if (n == 0) return false;
      out.append(p, n);
      if (decoded) decoded->append(p, n);
      p += n;
      continue;
    }
    uint32_t cp;
    if (c != '\\' || !json_lex::read_escape(p, end, cp)) return false;  // or a raw control character
    if (cp < 0x80) append_escaped_byte(kJson, static_cast<uint8_t>(cp), out);
    else append_utf8(cp, out);
    if (decoded) append_utf8(cp, *decoded);
  }
}

// The number at p, spelt as the writer spells the value nlohmann's reader makes of it: integers that
// fit 64 bits keep their digits ("-0" becomes "0"), everything else is a double.
bool scan_number(const char*& p, const char* end, std::string& out) {
  const char* start = p;
  bool integral;
  if (!json_lex::read_number(p, end, integral)) return false;
  const bool negative = *start == '-';
  if (integral) {
    const char* digits = start + (negative ? 1 : 0);
    uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits, p, magnitude);
    const bool fits = ec == std::errc() && ptr == p && (!negative || magnitude <= (uint64_t{1} << 63));
    if (fits) {
      if (negative && magnitude == 0) out.push_back('0');
      else out.append(start, static_cast<size_t>(p - start));
      return true;
    }
  }
  double value;
  if (!json_lex::finite_double(start, p, value)) return false;
  append_json_double(value, out);
  return true;
}

// A member of a flat object: its key as it stands in the text (plain bytes only, so also its decoded
// form and its spelling) and its value's text.
// Trivially constructed, so the array of them is not zeroed for every line (2 % of the writer).
struct FlatMember {
  const char* key_data;
  size_t key_size;
  std::string_view key() const { return {key_data, key_size}; }
  const char* value;
  const char* value_end;
  bool verbatim;  // a string of plain bytes, a short integer or a literal: written as it stands
};
constexpr size_t kFlatMembers = 16;

// Byte order of keys, as std::string orders them; inline, since event keys are short and memcmp's call
// cost more than the comparison.
inline bool key_less(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]);
  return a.size() < b.size();
}

}  // namespace

// Through the library's own writer, so the spelling is the one dump() gives for the same value.
void append_json_double(double value, std::string& out) { out += nlohmann::json(value).dump(); }

void append_json_string(std::string_view text, std::string& out) {
  out.push_back('"');
  append_escaped(kJson, text, out);
  out.push_back('"');
}

bool CanonicalJson::member_key(const char*& p, const char* end, std::string& out) {
  skip_space(p, end);
  if (p == end || *p != '"') return false;
  Member m{static_cast<uint32_t>(keys_.size()), 0, out.size(), 0};
  if (!scan_string(p, end, out, &keys_)) return false;
  m.key_len = static_cast<uint32_t>(keys_.size() - m.key_pos);
  skip_space(p, end);
  if (p == end || *p != ':') return false;
  ++p;
  out.push_back(':');
  members_.push_back(m);
  return true;
}

void CanonicalJson::close_object(std::string& out, std::string_view add_key, std::string_view add_value) {
  const Frame frame = frames_.back();
  frames_.pop_back();
  const size_t first = frame.first_member;
  if (frames_.empty() && !add_key.empty()) {
    // Written last: of equal keys the sort below keeps the last, so it replaces any the text had.
    if (members_.size() > first) out.push_back(',');
    Member m{static_cast<uint32_t>(keys_.size()), static_cast<uint32_t>(add_key.size()), out.size(), 0};
    keys_.append(add_key);
    append_json_string(add_key, out);
    out.push_back(':');
    out.append(add_value);
    m.end = out.size();
    members_.push_back(m);
  }
  bool ordered = true;
  for (size_t i = first + 1; i < members_.size() && ordered; ++i) ordered = key(members_[i - 1]) < key(members_[i]);
  if (!ordered) {
    order_.clear();
    for (size_t i = first; i < members_.size(); ++i) order_.push_back(static_cast<uint32_t>(i));
    auto less = [&](uint32_t a, uint32_t b) { return key(members_[a]) < key(members_[b]); };
    if (order_.size() <= 16) {
      // Events have a handful of keys: an insertion sort, stable and without stable_sort's buffer.
      for (size_t i = 1; i < order_.size(); ++i) {
        const uint32_t v = order_[i];
        size_t j = i;
        for (; j > 0 && less(v, order_[j - 1]); --j) order_[j] = order_[j - 1];
        order_[j] = v;
      }
    } else {
      std::stable_sort(order_.begin(), order_.end(), less);
    }
    scratch_.assign(1, '{');
    for (size_t i = 0; i < order_.size(); ++i) {
      const Member& m = members_[order_[i]];
      // Of equal keys the reader keeps the last value; the stable sort left them in input order.
      if (i + 1 < order_.size() && key(members_[order_[i + 1]]) == key(m)) continue;
      if (scratch_.size() > 1) scratch_.push_back(',');
      scratch_.append(out, m.begin, m.end - m.begin);
    }
    out.resize(frame.out_start);
    out.append(scratch_);
  }
  out.push_back('}');
  if (members_.size() > first) keys_.resize(members_[first].key_pos);
  members_.resize(first);
}

// Nearly every event is one object of scalars under plain keys. Such a text is read once into spans of
// itself and written once in key order, without the general path's key copies and second copy of the
// reordered object. False, with out as it was, for anything else; the general path then decides.
bool CanonicalJson::write_flat(std::string_view text, std::string& out, std::string_view add_key,
                               std::string_view add_value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  skip_space(p, end);
  if (p == end || *p != '{') return false;
  ++p;
  skip_space(p, end);
  std::array<FlatMember, kFlatMembers> members;
  size_t n = 0;
  if (p < end && *p == '}') {
    ++p;
  } else {
    for (;;) {
      if (n == kFlatMembers || p == end || *p != '"') return false;
      const char* const key = ++p;
      json_lex::skip_plain(p, end);
      if (p == end || *p != '"') return false;  // an escape or a byte the general path must judge
      FlatMember& m = members[n++];
      m.key_data = key;
      m.key_size = static_cast<size_t>(p - key);
      ++p;
      skip_space(p, end);
      if (p == end || *p != ':') return false;
      ++p;
      skip_space(p, end);
      if (p == end) return false;
      m.value = p;
      m.verbatim = true;
      if (*p == '"') {
        // Only the end is found here; a string that is not plain is judged and respelt when written.
        ++p;
        for (;;) {
          json_lex::skip_plain(p, end);
          if (p >= end) return false;
          if (*p == '"') break;
          m.verbatim = false;
          p += *p == '\\' ? 2 : 1;
        }
        ++p;
      } else if (*p == '-' || is_digit(*p)) {
        bool integral;
        if (!json_lex::read_number(p, end, integral)) return false;
        // Up to 18 digits an integer is kept as it is written; only "-0" is respelt.
        const size_t length = static_cast<size_t>(p - m.value);
        m.verbatim = integral && length <= 18 && !(m.value[0] == '-' && m.value[1] == '0');
      } else if (json_lex::read_literal(p, end).empty()) {
        return false;  // a container, or not JSON
      }
      m.value_end = p;
      bool closed;
      if (!json_lex::after_member(p, end, closed)) return false;
      if (closed) break;
      skip_space(p, end);
    }
  }
  skip_space(p, end);
  if (p != end) return false;

  bool add = !add_key.empty();
  // Insertion sort: stable, so of equal keys the last in the text stays last and is the one kept.
  std::array<uint8_t, kFlatMembers> order;
  for (size_t i = 0; i < n; ++i) {
    size_t j = i;
    for (; j > 0 && key_less(members[i].key(), members[order[j - 1]].key()); --j) order[j] = order[j - 1];
    order[j] = static_cast<uint8_t>(i);
  }

  const size_t base = out.size();
  out.push_back('{');
  bool first = true;
  auto separate = [&] {
    if (!first) out.push_back(',');
    first = false;
  };
  auto write_added = [&] {
    separate();
    append_json_string(add_key, out);
    out.push_back(':');
    out.append(add_value);
    add = false;
  };
  auto write_value = [&out](const FlatMember& m) {
    const char* v = m.value;
    if (m.verbatim) {
      out.append(v, static_cast<size_t>(m.value_end - v));
      return true;
    }
    return *v == '"' ? scan_string(v, m.value_end, out, nullptr) : scan_number(v, m.value_end, out);
  };
  for (size_t i = 0; i < n; ++i) {
    const FlatMember& m = members[order[i]];
    if ((i + 1 < n && members[order[i + 1]].key() == m.key()) || (!add_key.empty() && m.key() == add_key)) {
      // Not kept (a later one of the same key, or the member written in its place), but a text with an
      // invalid value anywhere is not JSON.
      const size_t at = out.size();
      const bool valid = write_value(m);
      out.resize(at);
      if (valid) continue;
      out.resize(base);
      return false;
    }
    if (add && key_less(add_key, m.key())) write_added();
    separate();
    out.push_back('"');
    out.append(m.key());
    out.append("\":", 2);
    if (!write_value(m)) {
      out.resize(base);
      return false;
    }
  }
  if (add) write_added();
  out.push_back('}');
  return true;
}

bool CanonicalJson::write(std::string_view text, std::string& out, std::string_view add_key,
                          std::string_view add_value) {
  if (write_flat(text, out, add_key, add_value)) return true;
  frames_.clear();
  members_.clear();
  keys_.clear();
  const size_t base = out.size();
  const char* p = text.data();
  const char* const end = p + text.size();
  auto fail = [&] {
    out.resize(base);
    return false;
  };

  for (;;) {
    // A value.
    skip_space(p, end);
    if (p == end) return fail();
    const char c = *p;
    if (c == '{' || c == '[') {
      if (frames_.size() >= kMaxDepth) return fail();
      ++p;
      frames_.push_back({c == '{', out.size(), members_.size()});
      out.push_back(c);
      skip_space(p, end);
      if (p == end) return fail();
      if (c == '{' && *p != '}') {
        if (!member_key(p, end, out)) return fail();
        continue;
      }
      if (c == '[' && *p != ']') continue;
      ++p;
      if (c == '[') {
        out.push_back(']');
        frames_.pop_back();
      } else {
        close_object(out, add_key, add_value);
      }
    } else if (c == '"') {
      if (!scan_string(p, end, out, nullptr)) return fail();
    } else if (c == '-' || is_digit(c)) {
      if (!scan_number(p, end, out)) return fail();
    } else {
      const std::string_view word = json_lex::read_literal(p, end);
      if (word.empty()) return fail();
      out.append(word);
    }

    // After a value: a separator, or the ends of the containers it closes.
    for (;;) {
      if (frames_.empty()) {
        skip_space(p, end);
        if (p != end) return fail();
        return true;
      }
      const bool object = frames_.back().object;
      if (object) members_.back().end = out.size();
      skip_space(p, end);
      if (p == end) return fail();
      if (*p == ',') {
        ++p;
        out.push_back(',');
        if (object && !member_key(p, end, out)) return fail();
        break;
      }
      if (*p != (object ? '}' : ']')) return fail();
      ++p;
      if (object) {
        close_object(out, add_key, add_value);
      } else {
        out.push_back(']');
        frames_.pop_back();
      }
    }
  }
}

}  // namespace velmir
