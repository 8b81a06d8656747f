// ts_to_iso and the SessionRecord built from one index entry.
#include "commands/sessions/session_record.h"

#include <gtest/gtest.h>

namespace velmir {
namespace {

using nlohmann::json;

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
      EXPECT_EQ(ts_to_iso(nullptr), c.expected);
      continue;
    }
    json v = json::parse(c.value);
    EXPECT_EQ(ts_to_iso(&v), c.expected) << c.value;
  }
}

TEST(SessionRecordTest, FieldsTakeAcceptedKindsAndDefaultOtherwise) {
  auto rec = session_record("s1", json::parse(R"({"title": "T", "created_at": 1700000000, "last_activity": "later",
      "status": "", "cache_hit_rate": 1, "total_cost": 0.25, "last_context_tokens": -3, "calls": 7, "extra": 1})"));
  EXPECT_EQ(rec.dump(), R"({"sessionId":"s1","title":"T","createdAt":"2023-11-14T22:13:20","lastActivity":"later",)"
                        R"("status":"","cacheHitRate":1.0,"totalCost":0.25,"lastContextTokens":-3,"calls":7})");

  const char* defaults = R"({"sessionId":"s1","title":"","createdAt":"","lastActivity":"","status":"active",)"
                         R"("cacheHitRate":0.0,"totalCost":0.0,"lastContextTokens":0,"calls":0})";
  for (const char* entry : {"5", "null", "[]", R"({"title": 3, "status": 3, "created_at": null,
           "cache_hit_rate": "1", "calls": 2.0, "last_context_tokens": 9223372036854775808})"})
    EXPECT_EQ(session_record("s1", json::parse(entry)).dump(), defaults) << entry;
}

}  // namespace
}  // namespace velmir
