/*
 * Builds the session list text from the index file in one streaming parse. IndexReader tracks
 * container depth: a key of the root object (depth 1) starts an Entry named by that key, and a key
 * inside it (depth 2) sets field_. The next value event then fills that field or resets it to its
 * default, and clears field_. session_list_text keeps only the last entry of each id, sorts the
 * survivors by last_activity, and writes each one with append_record in session_record's member
 * order.
 */
#include "commands/sessions/session_index.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json/canonical_writer.h"
#include "commands/sessions/session_record.h"

namespace velmir {
using nlohmann::json;
namespace {

// Field::none stands for every key the record ignores; field_ holds the chosen field from key()
// until the next value event.
enum class Field { none, title, created_at, last_activity, status, cache_hit_rate, total_cost, context_tokens, calls };

// A linear match; note that the index key "last_context_tokens" maps to Field::context_tokens.
Field field_of(std::string_view key) {
  static constexpr std::pair<std::string_view, Field> kFields[] = {
      {"title", Field::title},
      {"created_at", Field::created_at},
      {"last_activity", Field::last_activity},
      {"status", Field::status},
      {"cache_hit_rate", Field::cache_hit_rate},
      {"total_cost", Field::total_cost},
      {"last_context_tokens", Field::context_tokens},
      {"calls", Field::calls},
  };
  for (const auto& [name, field] : kFields)
    if (key == name) return field;
  return Field::none;
}

// One entry of the index as session_record reads it; every field starts at its default.
struct Entry {
  std::string id;
  std::string title, created_at, last_activity, status = "active";
  double cache_hit_rate = 0, total_cost = 0;
  int64_t context_tokens = 0, calls = 0;
};

// Reads the root object's entries and, of each, the members session_record looks at. A member's last
// occurrence decides, as in the reader's tree, and a value of a kind the record does not take gives the
// default; whatever lies deeper is skipped as it streams past.
class IndexReader : public nlohmann::json_sax<json> {
 public:
  // One entry per root key, in file order, repeated ids included; session_list_text removes the
  // repeats afterwards.
  std::vector<Entry> entries;
  bool root_is_object = false;
  std::string error;

  // Each non-string scalar goes through scalar(), which stores it only when it is the value of a
  // selected member of an entry.
  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  // Text fields take the string by move. A string given for a numeric field resets it, so
  // "calls":"3" yields calls 0.
  bool string(string_t& v) override {
    if (depth_ == 2 && field_ != Field::none && root_is_object) {
      Entry& e = entries.back();
      switch (field_) {
        case Field::title: e.title = std::move(v); break;
        case Field::created_at: e.created_at = std::move(v); break;
        case Field::last_activity: e.last_activity = std::move(v); break;
        case Field::status: e.status = std::move(v); break;
        default: set_default(e, field_);
      }
      field_ = Field::none;
      return true;
    }
    // Reached only when one of scalar's three guard conditions fails, so scalar returns at once
    // and the null is never stored.
    return scalar(json());
  }
  bool binary(binary_t&) override { return scalar(json()); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // Keys deeper than depth 2 are ignored, and when the root is not an object no key is recorded at
  // all.
  bool key(string_t& k) override {
    if (!root_is_object) return true;
    if (depth_ == 1) {
      entries.emplace_back();
      entries.back().id = std::move(k);
    } else if (depth_ == 2) {
      field_ = field_of(k);
    }
    return true;
  }
  // Returning false stops the parse, and sax_parse then returns false; the stored message becomes
  // the error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  // The number of containers currently open: the root's members sit at depth 1 and the members of
  // an entry at depth 2.
  size_t depth_ = 0;
  Field field_ = Field::none;

  static void set_default(Entry& e, Field f) {
    switch (f) {
      case Field::title: e.title.clear(); break;
      case Field::created_at: e.created_at.clear(); break;
      case Field::last_activity: e.last_activity.clear(); break;
      case Field::status: e.status = "active"; break;
      case Field::cache_hit_rate: e.cache_hit_rate = 0; break;
      case Field::total_cost: e.total_cost = 0; break;
      case Field::context_tokens: e.context_tokens = 0; break;
      case Field::calls: e.calls = 0; break;
      case Field::none: break;
    }
  }

  // An integer within the signed 64-bit range, else 0.
  static int64_t integer_or_zero(const json& v) {
    // An unsigned value above the int64 maximum, such as 2^63, gives 0, the same as
    // session_record's integer_or_zero.
    if (v.is_number_unsigned()) {
      const auto u = v.get<uint64_t>();
      return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u) : 0;
    }
    return v.is_number_integer() ? v.get<int64_t>() : 0;
  }

  bool scalar(const json& v) {
    if (depth_ != 2 || field_ == Field::none || !root_is_object) return true;
    Entry& e = entries.back();
    switch (field_) {
      // Numbers become ISO text through ts_to_iso, so 0 gives "1970-01-01T00:00:00"; a bool or
      // null gives "".
      case Field::created_at: e.created_at = ts_to_iso(&v); break;
      case Field::last_activity: e.last_activity = ts_to_iso(&v); break;
      case Field::cache_hit_rate: e.cache_hit_rate = v.is_number() ? v.get<double>() : 0.0; break;
      case Field::total_cost: e.total_cost = v.is_number() ? v.get<double>() : 0.0; break;
      case Field::context_tokens: e.context_tokens = integer_or_zero(v); break;
      case Field::calls: e.calls = integer_or_zero(v); break;
      default: set_default(e, field_);
    }
    field_ = Field::none;
    return true;
  }

  // depth_ is 0 only when the root opens, so root_is_object is set once. Clearing field_ keeps a
  // nested container's members from filling the entry.
  bool open(bool object) {
    if (depth_ == 0) root_is_object = object;
    // A member's value that is an array or object is of no kind the record takes.
    if (depth_ == 2 && field_ != Field::none && root_is_object) set_default(entries.back(), field_);
    field_ = Field::none;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
};

// Most texts need no escape: copied whole, else escaped as the writer escapes.
void append_text(std::string_view text, std::string& out) {
  // Any control byte, quote or backslash sends the whole text through the escaping writer.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
      append_json_string(text, out);
      return;
    }
  }
  out.push_back('"');
  out.append(text);
  out.push_back('"');
}

// Member names and order follow session_record's ordered_json, so the output matches that record
// written out.
void append_record(const Entry& e, std::string& out) {
  out.append("{\"sessionId\":");
  append_text(e.id, out);
  out.append(",\"title\":");
  append_text(e.title, out);
  out.append(",\"createdAt\":");
  append_text(e.created_at, out);
  out.append(",\"lastActivity\":");
  append_text(e.last_activity, out);
  out.append(",\"status\":");
  append_text(e.status, out);
  out.append(",\"cacheHitRate\":");
  append_json_double(e.cache_hit_rate, out);
  out.append(",\"totalCost\":");
  append_json_double(e.total_cost, out);
  out.append(",\"lastContextTokens\":").append(std::to_string(e.context_tokens));
  out.append(",\"calls\":").append(std::to_string(e.calls));
  out.push_back('}');
}

}  // namespace

Result<std::string> session_list_text(std::string_view index) {
  IndexReader reader;
  if (!json::sax_parse(index, &reader)) return make_error(std::move(reader.error));
  // A root that is an array or a scalar gives an empty list, not an error.
  if (!reader.root_is_object) return std::string("[]");
  const std::vector<Entry>& entries = reader.entries;

  // Of a repeated id the reader's tree keeps the last value.
  std::vector<uint32_t> kept;
  kept.reserve(entries.size());
  {
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries.size());
    // Walking backwards makes the first insertion of each id its last occurrence. The string_views
    // stay valid because entries is no longer changed.
    for (size_t i = entries.size(); i-- > 0;)
      if (seen.insert(entries[i].id).second) kept.push_back(static_cast<uint32_t>(i));
  }
  // Most recent first, compared as text; equal times in ascending id order (the tree's key order).
  std::sort(kept.begin(), kept.end(), [&](uint32_t a, uint32_t b) {
    const Entry& x = entries[a];
    const Entry& y = entries[b];
    // The comparison is bytewise, so "+10000-…" and "2024-…" order as text, not as dates. Equal
    // times fall back to ascending id.
    if (const int c = x.last_activity.compare(y.last_activity); c != 0) return c > 0;
    return x.id < y.id;
  });

  // 2 covers the brackets, and 190 per record estimates names, punctuation, times and numbers;
  // this size only reserves space and never limits the output.
  size_t size = 2;
  for (uint32_t i : kept) size += 190 + entries[i].id.size() + entries[i].title.size() + entries[i].status.size();
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out.push_back(',');
    append_record(entries[kept[i]], out);
  }
  out.push_back(']');
  return out;
}

}  // namespace velmir
