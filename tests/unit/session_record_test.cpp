// ts_to_iso, the SessionRecord built from one index entry, and the list streamed from a whole index.
#include "commands/sessions/session_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/json/util.h"
#include "commands/sessions/session_index.h"

namespace velmir {
namespace {

using nlohmann::json;

// Fractions are truncated toward zero, so -1.5 and -1 both land on 23:59:59. Years after 9999 get
// a "+" and years before 0 a "-". Beyond +262142 and -262143 the result is empty. Strings pass
// through unchanged, and every other kind gives "".
TEST(TsToIsoTest, CalendarRules) {
  struct Case {
    std::string value;  // JSON text, or "" for a missing value
    std::string expected;
  } cases[] = {
      {"1700000000", "2023-11-14T22:13:20"},
      {"1700000000.9", "2023-11-14T22:13:20"},
      {"0", "1970-01-01T00:00:00"},
      {"-1.5", "1969-12-31T23:59:59"},
      {"-1", "1969-12-31T23:59:59"},
      {"-86401", "1969-12-30T23:59:59"},
      {"951782400", "2000-02-29T00:00:00"},
      {"253402300799", "9999-12-31T23:59:59"},
      {"253402300800", "+10000-01-01T00:00:00"},
      {"-62135596800", "0001-01-01T00:00:00"},
      {"-62167219200", "0000-01-01T00:00:00"},
      {"-62167219201", "-0001-12-31T23:59:59"},
      {"8210266876799", "+262142-12-31T23:59:59"},
      {"8210266876800", ""},
      {"-8334601228800", "-262143-01-01T00:00:00"},
      {"-8334601228801", ""},
      {"9223372036854775807", ""},
      {"18446744073709551615", ""},
      {"-9223372036854775808", ""},
      {"1e300", ""},
      {"-1e300", ""},
      {"\"yesterday\"", "yesterday"},
      {"\"\"", ""},
      {"null", ""},
      {"true", ""},
      {"[1]", ""},
      {"{}", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    if (c.value.empty()) {
      // An empty case text stands for a missing value, which is passed as nullptr.
      EXPECT_EQ(ts_to_iso(nullptr), c.expected);
      continue;
    }
    json v = json::parse(c.value);
    EXPECT_EQ(ts_to_iso(&v), c.expected) << c.value;
  }
}

TEST(SessionRecordTest, FieldsTakeAcceptedKindsAndDefaultOtherwise) {
  // Accepted kinds are kept even when unusual: an empty status stays empty, the integer 1 becomes
  // the rate 1.0, a negative token count is kept, and the unknown key "extra" is dropped.
  auto rec = session_record("s1", json::parse(R"({"title": "T", "created_at": 1700000000, "last_activity": "later",
      "status": "", "cache_hit_rate": 1, "total_cost": 0.25, "last_context_tokens": -3, "calls": 7, "extra": 1})"));
  EXPECT_EQ(rec.dump(), R"({"sessionId":"s1","title":"T","createdAt":"2023-11-14T22:13:20","lastActivity":"later",)"
                        R"("status":"","cacheHitRate":1.0,"totalCost":0.25,"lastContextTokens":-3,"calls":7})");

  const char* defaults = R"({"sessionId":"s1","title":"","createdAt":"","lastActivity":"","status":"active",)"
                         R"("cacheHitRate":0.0,"totalCost":0.0,"lastContextTokens":0,"calls":0})";
  // A non-object entry resets every field, and so does each field of the wrong kind. The float 2.0
  // is no count, and 9223372036854775808 does not fit a signed 64-bit count.
  for (const char* entry : {"5", "null", "[]", R"({"title": 3, "status": 3, "created_at": null,
           "cache_hit_rate": "1", "calls": 2.0, "last_context_tokens": 9223372036854775808})"})
    EXPECT_EQ(session_record("s1", json::parse(entry)).dump(), defaults) << entry;
}

// The list as the whole index read into a tree gives it: the record of each entry, sorted stably.
std::string list_from_tree(const std::string& index) {
  const json root = json::parse(index);
  // ordered_json keeps each record's keys in the order session_record wrote them.
  std::vector<nlohmann::ordered_json> records;
  // A root that is not an object gives an empty list.
  if (root.is_object())
    for (const auto& [id, entry] : root.items()) records.push_back(session_record(id, entry));
  // This is a descending text comparison on lastActivity. Being stable, it keeps equal times in
  // the order items() yielded, which for a parsed json object is ascending id order.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return a["lastActivity"].template get<std::string>() > b["lastActivity"].template get<std::string>();
  });
  return dump_json(nlohmann::ordered_json(records));
}

TEST(SessionListTextTest, StreamedListIsTheTreesByteForByte) {
  // Each index must produce, through session_list_text, exactly the bytes of the reference built
  // above.
  const std::string cases[] = {
      "{}",
      "[{\"a\": {\"title\": \"x\"}}]",
      "\"s\"",
      "null",
      // Repeated ids and members: the last one counts, a later value of the wrong kind included.
      R"({"b": {"title": "old"}, "a": {"title": "t", "title": 5, "status": "s", "status": [], "calls": 2},
          "b": 7, "c": {"calls": 1, "calls": 1.0, "last_context_tokens": -3, "cache_hit_rate": 1},
          "c": {"last_activity": "yesterday", "total_cost": 18446744073709551615}})",
      // Numbers of every form, times as numbers and text, values nested where a field is expected.
      R"({"n": {"created_at": -1.5, "last_activity": 1700000000.9, "total_cost": -0.0, "cache_hit_rate": 1e-7,
               "calls": 9223372036854775808, "last_context_tokens": 9223372036854775807},
          "m": {"created_at": {"title": "inner"}, "last_activity": [1700000000], "title": {"t": [1, {"x": 2}]},
               "status": null, "extra": {"title": "no"}},
          "o": {"last_activity": 253402300800, "created_at": 1e300, "cache_hit_rate": 0.1, "total_cost": 3}})",
      // Escapes, controls and scripts in ids and texts; equal times keep ascending id order.
      "{\"\\u00e9\\ud83d\\ude00\": {\"title\": \"\\\"q\\\" \\\\ \\u0001\\u001f\\u007f\\t\\n\"}, "
      "\"\": {\"title\": \"\xe4\xb8\xad\\/\"}, \"A\": {}, \"a\": {}, \"\\u0000\": {\"status\": \"\"}}",
  };
  for (const auto& index : cases) {
    auto got = session_list_text(index);
    ASSERT_TRUE(got.ok()) << index << ": " << got.error();
    EXPECT_EQ(got.value(), list_from_tree(index)) << index;
  }
}

TEST(SessionListTextTest, NotJsonAnswersTheReadersMessage) {
  // The expected message is whatever nlohmann's parser throws on the same text: truncated input, a
  // number out of double range, trailing content and empty input.
  for (const std::string index : {"{\"a\": {\"title\": ", "{\"a\": 1e400}", "{} {}", ""}) {
    std::string expected;
    try {
      json parsed = json::parse(index);
      ADD_FAILURE() << index << " parsed";
    } catch (const json::exception& e) {
      expected = e.what();
    }
    auto got = session_list_text(index);
    ASSERT_FALSE(got.ok()) << index;
    EXPECT_EQ(got.error(), expected);
  }
}

}  // namespace
}  // namespace velmir
