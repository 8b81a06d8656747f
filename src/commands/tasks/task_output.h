#pragma once
// How the lines a task's child prints become "react-event" payloads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/canonical_writer.h"

namespace velmir {

// A text line of the child's output longer than this reaches the page cut to its first bytes: a window
// cannot lay out more in one piece, and the agent's own files keep everything.
inline constexpr size_t kMaxLineBytes = size_t{1} << 20;
// An event line (one that starts with "{" or "[") is parsed whole up to this size: a cut event is no
// event at all. A longer one reaches the page as a cut "output" notice.
inline constexpr size_t kMaxEventLineBytes = size_t{64} << 20;

// The member by which the runner script's own state events prove they are its own: its value is the
// run's tag, which the runner hands the script on a descriptor of its own (never in its arguments or
// environment, which any process of the user can read), and which the runner removes again.
inline constexpr std::string_view kRunTagKey = "run_tag";

// The shown form of a line that was cut: head (the line's first bytes, one more than kMaxLineBytes so
// the cut can see where the next character starts) cut back to a character boundary within
// kMaxLineBytes, then "… [N bytes not shown]" ("1 byte" for one), N counting every byte of the line not in the shown
// part (left_out: those that did not even reach head).
std::string cut_line_text(std::string_view head, uint64_t left_out);

// What a standard-output line is, decided by its first bytes only (ASCII, so invalid UTF-8 elsewhere does
// not change it): skipped (empty, or a "DEBUG:" line), a JSON candidate ("{" or "["; an "output" event
// when it does not parse) or text. Strips the line ends off line first.
enum class StdoutLineKind { skipped, json_candidate, text };
StdoutLineKind classify_stdout_line(std::string_view& line);

// The serialised payload for one standard-output line (line break already split off), or nullopt when
// the line is skipped (empty, or a "DEBUG:" line). JSON objects and arrays pass re-serialised; an
// object's "session_id" is set to the run's session (empty or not), whatever it held: a line the agent
// prints cannot put text, a tool strip or a job row into another session; any other line becomes an
// "output" event, its text cut after kMaxLineBytes.
// Only the client ends a run or changes its state: an object of type "complete" (the runner's alone),
// or of type "done", "error", "session_created" or "session_switched" without kRunTagKey holding
// run_tag (never when run_tag is empty), is printed text, passed on as "output"; kRunTagKey is removed
// from one that holds it, which keeps its own "session_id" (and gets the run's when it has none and the
// session is not empty).
std::optional<std::string> stdout_line_event(std::string_view line, const std::string& session,
                                             std::string_view run_tag = {});

// The same through nlohmann::json's parse and dump for every line: the definition the fast writer
// of StdoutEvents is held to (tests and fuzzing compare the two).
std::optional<std::string> stdout_line_event_via_tree(std::string line, const std::string& session,
                                                      std::string_view run_tag = {});

// stdout_line_event for the lines of one run, with the session's serialised form and the writer's
// buffers kept from line to line.
class StdoutEvents {
 public:
  explicit StdoutEvents(std::string session, std::string run_tag = {});
  std::optional<std::string> event(std::string_view line);
  // The event of a line of which only head was kept and left_out further bytes were dropped: an "output"
  // event with the cut text (a cut JSON line no longer parses), or nullopt for a "DEBUG:" line.
  std::optional<std::string> cut_event(std::string_view head, uint64_t left_out);

 private:
  std::string text_event(std::string_view text);

  std::string session_;
  std::string run_tag_;
  std::string session_json_;
  CanonicalJson json_;
};

// True when a trimmed standard-error line holds one of the event loop's or HTTP client's noise texts.
bool is_stderr_noise(std::string_view line);

// The "error" message for one standard-error line, or nullopt when the line is empty or noise.
// trimmed receives the trimmed line (what the warn record shows). A known failure's line is replaced
// by a hint (a missing module, no Python): replaced is then set.
std::optional<std::string> stderr_line_message(std::string_view line, std::string* trimmed = nullptr,
                                               bool* replaced = nullptr);

// The payload {"message", "session_id", "type": "error"}, with "detail" when detail is not empty: the
// line a hint replaced, which names what is missing.
std::string error_event(const std::string& message, const std::string& session, const std::string& detail = {});
// The payload {"session_id", "type": "complete"}.
std::string complete_event(const std::string& session);

}  // namespace velmir
