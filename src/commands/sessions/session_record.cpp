#include "commands/sessions/session_record.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "base/json/canonical_writer.h"
#include "base/json/lexer.h"

namespace velmir {
using nlohmann::json;
using nlohmann::ordered_json;
namespace {

// Whole seconds toward zero, saturating at the signed 64-bit limits.
int64_t truncate_seconds(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Proleptic Gregorian date of a day count since 1970-01-01.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
}

constexpr int64_t kMinYear = -262143;
constexpr int64_t kMaxYear = 262142;

std::string text_or_empty(const json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double number_or_zero(const json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_number() ? it->get<double>() : 0.0;
}

// An integer within the signed 64-bit range, else 0 (fractional forms and larger values included).
int64_t integer_or_zero(const json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return 0;
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u) : 0;
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return 0;
}

}  // namespace

std::string ts_to_iso(const json* value) {
  if (!value) return "";
  if (value->is_string()) return value->get<std::string>();
  if (!value->is_number()) return "";
  int64_t secs;
  if (value->is_number_unsigned()) {
    auto u = value->get<uint64_t>();
    secs = u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                         : static_cast<int64_t>(u);
  } else if (value->is_number_integer()) {
    secs = value->get<int64_t>();
  } else {
    secs = truncate_seconds(value->get<double>());
  }
  // Far outside the representable years; also keeps the arithmetic below from overflowing.
  if (secs > 8'300'000'000'000'000 || secs < -8'300'000'000'000'000) return "";
  const int64_t days = floor_div(secs, 86400);
  const int64_t rem = secs - days * 86400;
  int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  if (year < kMinYear || year > kMaxYear) return "";
  char buf[64];
  const unsigned hh = static_cast<unsigned>(rem / 3600), mm = static_cast<unsigned>(rem % 3600 / 60),
                 ss = static_cast<unsigned>(rem % 60);
  if (year >= 0 && year <= 9999) {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(year), month, day, hh,
                  mm, ss);
  } else {
    std::snprintf(buf, sizeof buf, "%c%04lld-%02u-%02uT%02u:%02u:%02u", year < 0 ? '-' : '+',
                  static_cast<long long>(year < 0 ? -year : year), month, day, hh, mm, ss);
  }
  return buf;
}

nlohmann::ordered_json session_record(const std::string& session_id, const json& entry, const SessionKeys& keys) {
  static const json empty = json::object();
  const json& e = entry.is_object() ? entry : empty;
  auto find = [&](const char* key) -> const json* {
    auto it = e.find(key);
    return it == e.end() ? nullptr : &*it;
  };
  const json* status = find("status");
  nlohmann::ordered_json r;
  r["sessionId"] = session_id;
  r["title"] = text_or_empty(e, keys.title);
  r["createdAt"] = ts_to_iso(find(keys.created_at));
  r["lastActivity"] = ts_to_iso(find(keys.last_activity));
  r["status"] = status && status->is_string() ? status->get<std::string>() : std::string("active");
  r["cacheHitRate"] = number_or_zero(e, "cache_hit_rate");
  r["totalCost"] = number_or_zero(e, "total_cost");
  r["lastContextTokens"] = integer_or_zero(e, "last_context_tokens");
  r["calls"] = integer_or_zero(e, "calls");
  return r;
}

namespace {
// --- The page of stored messages -------------------------------------------------------------------
//
// A checker as strict as nlohmann's reader, or stricter: whatever it lets through the reader accepts
// too, so a page written from the text can never stand where the tree path answers a parse error.

using json_lex::byte_at;
using json_lex::is_digit;
using json_lex::skip_space;

// Eight bytes at once: none of them is a quote, a backslash, a control character or above 0x7F.
inline bool all_plain(const char* p) {
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  uint64_t w;
  std::memcpy(&w, p, 8);
  auto zero_byte = [&](uint64_t x) { return (x - ones) & ~x & highs; };
  const uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return ((w & highs) | zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\')) | below_space) == 0;
}

// The string literal at p (on its opening quote); p ends after the closing quote. Its decoded text goes
// to decoded when given (the root's keys, where an escaped "messages" is still that key).
bool skip_string(const char*& p, const char* end, std::string* decoded) {
  ++p;
  for (;;) {
    const char* run = p;
    while (end - p >= 8 && all_plain(p)) p += 8;
    while (p < end && json_lex::kPlainByte[byte_at(p)]) ++p;
    if (decoded) decoded->append(run, static_cast<size_t>(p - run));
    if (p == end) return false;
    const uint8_t c = byte_at(p);
    if (c == '"') {
      ++p;
      return true;
    }
    if (c >= 0x80) {
      const size_t n = json_lex::utf8_sequence(p, end);
      if (n == 0) return false;
      if (decoded) decoded->append(p, n);
      p += n;
      continue;
    }
    uint32_t cp;
    if (c != '\\' || !json_lex::read_escape(p, end, cp)) return false;  // or a raw control character
    if (decoded) json_lex::append_utf8(cp, *decoded);
  }
}

// The reader keeps integers of up to 64 bits and makes a double of every other number; a double out
// of range is its parse error. Anything from_chars does not read as a finite double (underflow
// included) is left to the tree path.
bool skip_number(const char*& p, const char* end) {
  const char* start = p;
  bool integral;
  if (!json_lex::read_number(p, end, integral)) return false;
  if (integral && p - start <= 19) return true;  // fits 64 bits
  double value;
  return json_lex::finite_double(start, p, value);
}

// `"key" :` inside an object.
bool skip_key(const char*& p, const char* end, std::string* decoded = nullptr) {
  skip_space(p, end);
  if (p == end || *p != '"' || !skip_string(p, end, decoded)) return false;
  skip_space(p, end);
  if (p == end || *p != ':') return false;
  ++p;
  return true;
}

// One value at p (after any white space), checked; nesting is followed on `open` instead of the stack.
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
      if (*p == (c == '{' ? '}' : ']')) {
        ++p;
      } else {
        open.push_back(c);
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
      if (open.empty()) return true;
      skip_space(p, end);
      if (p == end) return false;
      const bool object = open.back() == '{';
      if (*p == ',') {
        ++p;
        if (object && !skip_key(p, end)) return false;
        break;
      }
      if (*p != (object ? '}' : ']')) return false;
      ++p;
      open.pop_back();
    }
  }
}

// The array at p (on its bracket), each element checked and its text kept.
bool skip_elements(const char*& p, const char* end, std::vector<std::string_view>& elements, std::vector<char>& open) {
  ++p;
  skip_space(p, end);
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

// The root's `messages` array, element by element; none when the root is no object, has no such key,
// or its value is no array. Of repeated keys the reader keeps the last. False when the text is not
// certainly JSON.
bool stored_elements(std::string_view file, std::vector<std::string_view>& elements) {
  const char* p = file.data();
  const char* const end = p + file.size();
  if (file.starts_with("\xEF\xBB\xBF")) p += 3;  // the reader skips a byte-order mark
  std::vector<char> open;
  skip_space(p, end);
  if (p == end) return false;
  if (*p != '{') {
    if (!skip_value(p, end, open)) return false;
  } else {
    ++p;
    skip_space(p, end);
    if (p < end && *p == '}') {
      ++p;
    } else {
      std::string key;
      for (;;) {
        key.clear();
        if (!skip_key(p, end, &key)) return false;
        skip_space(p, end);
        if (p == end) return false;
        if (key == "messages") {
          elements.clear();
          if (*p == '[' ? !skip_elements(p, end, elements, open) : !skip_value(p, end, open)) return false;
        } else if (!skip_value(p, end, open)) {
          return false;
        }
        skip_space(p, end);
        if (p == end) return false;
        if (*p == '}') {
          ++p;
          break;
        }
        if (*p != ',') return false;
        ++p;
      }
    }
  }
  skip_space(p, end);
  return p == end;
}

struct PageRange {
  uint64_t skip, take;
};
PageRange page_range(uint64_t total, std::optional<uint64_t> offset, std::optional<uint64_t> limit) {
  const uint64_t skip = offset.value_or(0);
  const uint64_t available = skip < total ? total - skip : 0;
  return {skip, limit ? std::min(*limit, available) : available};
}

// Puts the keys of every object inside v in byte order, as a key-sorted reader keeps them: the stored
// messages are read in file order (no tree of nodes, no second copy to change the order) and sorted here.
void sort_keys(ordered_json& v) {
  if (v.is_array()) {
    for (auto& item : v) sort_keys(item);
    return;
  }
  if (!v.is_object()) return;
  auto& members = v.get_ref<ordered_json::object_t&>();
  for (auto& member : members) sort_keys(member.second);
  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::is_sorted(members.begin(), members.end(), by_key)) return;
  std::vector<size_t> order(members.size());
  std::iota(order.begin(), order.end(), size_t{0});
  auto* member = members.data();
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return member[a].first < member[b].first; });
  // The map's keys are const: copy them (short) and move the values into a new map in key order.
  ordered_json::object_t sorted;
  sorted.reserve(members.size());
  for (size_t i : order) sorted.emplace_back(member[i].first, std::move(member[i].second));
  members = std::move(sorted);
}

}  // namespace

std::optional<std::string> message_page_text(std::string_view file, std::optional<uint64_t> offset,
                                             std::optional<uint64_t> limit, PageCounts& counts) {
  std::vector<std::string_view> elements;
  if (!stored_elements(file, elements)) return std::nullopt;
  const uint64_t total = elements.size();
  const PageRange r = page_range(total, offset, limit);
  std::string out;
  out.reserve(file.size() + 96);
  out.append("{\"limit\":").append(std::to_string(r.take)).append(",\"messages\":[");
  CanonicalJson writer;
  for (uint64_t i = 0; i < r.take; ++i) {
    if (i) out.push_back(',');
    if (!writer.write(elements[r.skip + i], out)) return std::nullopt;
  }
  out.append("],\"offset\":").append(std::to_string(r.skip)).append(",\"total\":").append(std::to_string(total));
  out.push_back('}');
  counts = {r.take, total};
  return out;
}

Result<ordered_json> message_page_tree(std::string_view file, std::optional<uint64_t> offset,
                                       std::optional<uint64_t> limit, PageCounts& counts) {
  ordered_json root;
  try {
    root = ordered_json::parse(file);
  } catch (const ordered_json::exception& e) {
    return make_error(e.what());
  }
  ordered_json stored = ordered_json::array();
  if (root.is_object()) {
    auto it = root.find("messages");
    if (it != root.end() && it->is_array()) stored = std::move(*it);
  }
  const uint64_t total = stored.size();
  const PageRange r = page_range(total, offset, limit);
  ordered_json page = ordered_json::array();
  page.get_ref<ordered_json::array_t&>().reserve(r.take);
  for (uint64_t i = 0; i < r.take; ++i) page.push_back(std::move(stored[r.skip + i]));
  sort_keys(page);
  counts = {r.take, total};
  ordered_json answer;
  answer["limit"] = r.take;
  answer["messages"] = std::move(page);
  answer["offset"] = r.skip;
  answer["total"] = total;
  return answer;
}

}  // namespace velmir
