/*
 * Turns one session's JSON entry into the ordered record the client answers with. A time may be a
 * string, passed through unchanged, or a number of Unix seconds, which ts_to_iso renders as UTC
 * ISO 8601 by splitting it into whole days and seconds of the day. A missing or wrongly typed
 * field falls back to empty text or zero, and status falls back to "active". SessionKeys supplies
 * the keys for the title and both times.
 */
#include "commands/session_record.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace velmir {
using nlohmann::json;
namespace {

// Whole seconds toward zero, saturating at the signed 64-bit limits.
int64_t truncate_seconds(double v) {
  if (std::isnan(v)) return 0;
  // This literal rounds to 2^63 as a double, so >= catches every value whose cast would overflow.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Rounds toward negative infinity: floor_div(-1, 86400) is -1 where plain division gives 0, so one
// second before the epoch falls on 1969-12-31.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Proleptic Gregorian date of a day count since 1970-01-01.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Counts days from 0000-03-01 so that a leap day ends its year; an era is one 400-year cycle of
  // 146097 days. Example: z = 0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, so day 1, month
  // 1 and year 1969 + 1 = 1970.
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

// Times whose year falls outside these bounds render as "".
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
  // An unsigned value above the signed maximum gives 0 instead of wrapping to a negative number.
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u) : 0;
  }
  // Fractional numbers and non-numbers reach the final return and give 0.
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
  // days is floored, so rem always lies in 0 to 86399. Example: secs = -1 gives days -1 and rem
  // 86399, which is 23:59:59.
  const int64_t rem = secs - days * 86400;
  int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  if (year < kMinYear || year > kMaxYear) return "";
  char buf[64];
  const unsigned hh = static_cast<unsigned>(rem / 3600), mm = static_cast<unsigned>(rem % 3600 / 60),
                 ss = static_cast<unsigned>(rem % 60);
  // Years 0 to 9999 take four digits and no sign; other years are signed, for example "+10000-..."
  // or "-0001-...".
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
  // An entry that is not an object reads as empty, so every field takes its default.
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
  // A status that is missing or not a string becomes "active".
  r["status"] = status && status->is_string() ? status->get<std::string>() : std::string("active");
  r["cacheHitRate"] = number_or_zero(e, "cache_hit_rate");
  r["totalCost"] = number_or_zero(e, "total_cost");
  r["lastContextTokens"] = integer_or_zero(e, "last_context_tokens");
  r["calls"] = integer_or_zero(e, "calls");
  return r;
}

}  // namespace velmir
