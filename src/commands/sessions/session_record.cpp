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
#include "base/json/scanner.h"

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
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(year), month, day, hh, mm,
                  ss);
  } else {
    std::snprintf(buf, sizeof buf, "%c%04lld-%02u-%02uT%02u:%02u:%02u", year < 0 ? '-' : '+',
                  static_cast<long long>(year < 0 ? -year : year), month, day, hh, mm, ss);
  }
  return buf;
}

nlohmann::ordered_json session_record(const std::string& session_id, const json& entry, const SessionKeys& keys) {
  static const json kEmpty = json::object();
  const json& e = entry.is_object() ? entry : kEmpty;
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
// The scan is as strict as nlohmann's reader, or stricter, so a page written from the text can never
// stand where the tree path answers a parse error.

using json_lex::skip_space;
using json_scan::skip_elements;
using json_scan::skip_key;
using json_scan::skip_value;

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
        bool closed;
        if (!json_lex::after_member(p, end, closed)) return false;
        if (closed) break;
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

// A string of the page longer than the text limit: where its text starts and ends in the file (the
// closing quote), and the keys and indices that lead to it within its message.
struct LongString {
  size_t begin, end;
  ordered_json path;
};

// The strings of one element (valid JSON: the scan has read it) whose text is longer than limit.
bool long_strings(std::string_view element, size_t limit, std::vector<LongString>& found) {
  struct Level {
    bool object;
    bool expect_key;
    std::string key;
    uint64_t index;
  };
  std::vector<Level> levels;
  const char* p = element.data();
  const char* const end = p + element.size();
  const auto path = [&] {
    ordered_json out = ordered_json::array();
    for (const Level& l : levels) {
      if (l.object) out.push_back(l.key);
      else out.push_back(l.index);
    }
    return out;
  };
  while (p < end) {
    switch (*p) {
      case '{':
        levels.push_back({true, true, {}, 0});
        ++p;
        break;
      case '[':
        levels.push_back({false, false, {}, 0});
        ++p;
        break;
      case '}':
      case ']':
        if (levels.empty()) return false;
        levels.pop_back();
        ++p;
        break;
      case ',':
        if (levels.empty()) return false;
        if (levels.back().object) levels.back().expect_key = true;
        else ++levels.back().index;
        ++p;
        break;
      case '"': {
        const char* start = p;
        const bool key = !levels.empty() && levels.back().object && levels.back().expect_key;
        std::string decoded;
        if (!json_scan::skip_string(p, end, key ? &decoded : nullptr)) return false;
        if (key) {
          levels.back().key = std::move(decoded);
          levels.back().expect_key = false;
        } else if (static_cast<size_t>(p - start) - 2 > limit) {
          found.push_back(
              {static_cast<size_t>(start + 1 - element.data()), static_cast<size_t>(p - 1 - element.data()), path()});
        }
        break;
      }
      default: ++p;  // blanks, colons, numbers and literals
    }
  }
  return true;
}

}  // namespace

size_t string_text_prefix(std::string_view text, size_t limit) {
  const auto hex_high_surrogate = [&](size_t at) {
    // An escaped high surrogate, D800 to DBFF: "d" and then 8, 9, a or b.
    return at + 6 <= text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
           std::strchr("89abAB", text[at + 3]) != nullptr && text[at + 3] != '\0';
  };
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    size_t n = 1;
    if (c == '\\') {
      n = i + 1 < text.size() && text[i + 1] == 'u' ? 6 : 2;
      if (n == 6 && hex_high_surrogate(i) && i + 8 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') n = 12;
    } else if (c >= 0xF0) {
      n = 4;
    } else if (c >= 0xE0) {
      n = 3;
    } else if (c >= 0xC0) {
      n = 2;
    }
    if (i + n > limit || i + n > text.size()) break;
    i += n;
  }
  return i;
}

namespace {

// The element with its long strings cut to their first limit bytes of text; the cuts are listed in out.
std::string cut_element(std::string_view element, const std::vector<LongString>& strings, size_t limit,
                        size_t element_offset, uint64_t message, const std::string& stamp, ordered_json& cuts) {
  std::string copy;
  size_t at = 0;
  for (const LongString& s : strings) {
    const size_t keep = string_text_prefix(element.substr(s.begin, s.end - s.begin), limit);
    copy.append(element.substr(at, s.begin + keep - at));
    at = s.end;
    ordered_json cut;
    cut["from"] = element_offset + s.begin + keep;
    cut["message"] = message;
    cut["path"] = s.path;
    cut["stamp"] = stamp;
    cut["to"] = element_offset + s.end;
    cuts.push_back(std::move(cut));
  }
  copy.append(element.substr(at));
  return copy;
}

}  // namespace

std::optional<std::string> message_page_text(std::string_view file, std::optional<uint64_t> offset,
                                             std::optional<uint64_t> limit, PageCounts& counts, const TextCut& cut) {
  std::vector<std::string_view> elements;
  if (!stored_elements(file, elements)) return std::nullopt;
  const uint64_t total = elements.size();
  const PageRange r = page_range(total, offset, limit);
  std::string out;
  ordered_json cuts = ordered_json::array();
  std::vector<LongString> strings;
  size_t page_bytes = 0;
  for (uint64_t i = 0; i < r.take; ++i) page_bytes += elements[r.skip + i].size();
  out.reserve(std::min(page_bytes, cut.text_limit ? size_t{1} << 20 : page_bytes) + 96);
  out.append("{\"limit\":").append(std::to_string(r.take)).append(",\"messages\":[");
  CanonicalJson writer;
  for (uint64_t i = 0; i < r.take; ++i) {
    if (i) out.push_back(',');
    const std::string_view element = elements[r.skip + i];
    strings.clear();
    if (cut.text_limit && element.size() > cut.text_limit) {
      if (!long_strings(element, cut.text_limit, strings)) return std::nullopt;
    }
    if (strings.empty()) {
      if (!writer.write(element, out)) return std::nullopt;
      continue;
    }
    const std::string shorter = cut_element(element, strings, cut.text_limit,
                                            static_cast<size_t>(element.data() - file.data()), i, cut.stamp, cuts);
    if (!writer.write(shorter, out)) return std::nullopt;
  }
  if (!cuts.empty()) out.insert(1, "\"cut\":" + cuts.dump() + ",");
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
