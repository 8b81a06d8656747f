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

// Long strings of a page cut short (text_limit bytes of their JSON text at most, never inside an escape
// or a UTF-8 sequence); the rest is read a piece at a time (session_text_piece), so a tool result of
// 200 MB never crosses to the page, nor sits in the core, as one string. stamp names the file's
// version the offsets are for.
struct TextCut {
  uint64_t text_limit = 0;  // 0: nothing is cut
  std::string stamp;
};

// The MessagePage of a session file's bytes, written from the text without building a tree for the
// messages. nullopt when that is not certain to give the bytes the tree gives (invalid JSON or UTF-8
// anywhere, a value the canonical writer does not vouch for): the caller then takes the tree path.
// With a text limit, every string of the page longer than it is cut and listed under a fifth key,
// `cut`: [{"from", "message", "path", "stamp", "to"}], from..to being the file bytes of its rest (to
// on its closing quote), message its index in the page and path the keys and indices leading to it.
std::optional<std::string> message_page_text(std::string_view file, std::optional<uint64_t> offset,
                                             std::optional<uint64_t> limit, PageCounts& counts,
                                             const TextCut& cut = {});

// The bytes of a JSON string's text, from its start, that end on a whole character or escape and are
// at most `limit` long (an escaped surrogate pair is one); all of it when it is shorter. The text need
// not be valid: the caller checks what it keeps.
size_t string_text_prefix(std::string_view text, size_t limit);

// The same through nlohmann's parsed tree; the parser's message when the text is not JSON.
Result<nlohmann::ordered_json> message_page_tree(std::string_view file, std::optional<uint64_t> offset,
                                                 std::optional<uint64_t> limit, PageCounts& counts);

}  // namespace velmir
