#pragma once
// SessionRecord: one session as the front end sees it, and the agent's timestamps as text; the page of
// a stored session's messages (MessagePage) from the session file's text.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/services.h"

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

struct PageCounts {
  uint64_t count = 0;  // messages in the page
  uint64_t total = 0;  // messages in the file
};

// The MessagePage of a session file's bytes, written from the text without building a tree for the
// messages. nullopt when that is not certain to give the bytes the tree gives (invalid JSON or UTF-8
// anywhere, a value the canonical writer does not vouch for): the caller then takes the tree path.
std::optional<std::string> message_page_text(std::string_view file, std::optional<uint64_t> offset,
                                             std::optional<uint64_t> limit, PageCounts& counts);

// The same through nlohmann's parsed tree; the parser's message when the text is not JSON.
Result<nlohmann::ordered_json> message_page_tree(std::string_view file, std::optional<uint64_t> offset,
                                                 std::optional<uint64_t> limit, PageCounts& counts);

}  // namespace velmir
