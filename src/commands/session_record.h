#pragma once
// SessionRecord: one session as the front end sees it, and the agent's timestamps as text.
#include <nlohmann/json.hpp>

#include <string>

namespace velmir {

// Seconds since the epoch (whole or fractional) as "%Y-%m-%dT%H:%M:%S" UTC; a string passes unchanged;
// anything else, or nullptr for a missing value, gives "".
std::string ts_to_iso(const nlohmann::json* value);

// The nine-field record, in its declared order, from a session entry (snake_case keys; sessionId and the
// camelCase times as create_session's script prints them are read by the caller's key names).
struct SessionKeys {
  const char* title = "title";
  const char* created_at = "created_at";
  const char* last_activity = "last_activity";
};
nlohmann::ordered_json session_record(const std::string& session_id, const nlohmann::json& entry,
                                      const SessionKeys& keys = {});

}  // namespace velmir
