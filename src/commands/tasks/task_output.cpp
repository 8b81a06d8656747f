#include "commands/tasks/task_output.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "base/json/util.h"
#include "base/text.h"
#include "commands/python/messages.h"

namespace velmir {
using nlohmann::json;
namespace {

constexpr std::array<std::string_view, 16> kNoise = {"HTTP Request:",
                                                     "httpx",
                                                     "ProactorBasePipeTransport",
                                                     "I/O operation on closed pipe",
                                                     "proactor_events.py",
                                                     "windows_utils.py",
                                                     "unclosed transport",
                                                     "ResourceWarning",
                                                     "Exception ignored",
                                                     "deallocator",
                                                     "ValueError: I/O operation",
                                                     "base_subprocess.py",
                                                     "unix_events.py",
                                                     "base_events.py",
                                                     "RuntimeError",
                                                     "Event loop is closed"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The agent's own tracing, never shown.
bool is_debug_line(std::string_view line) { return line.starts_with("DEBUG:"); }

// The types by which a run ends or its session changes, which only the client may send: "complete" is
// the runner's alone, the others the runner script's, tagged. The "Task events" table of
// docs/sessions-and-tasks.md marks the same types; a page test holds the two together.
constexpr std::array<std::string_view, 5> kClientTypes = {"complete", "done", "error", "session_created",
                                                          "session_switched"};

// What a printed object claims to be: one of the client's events with the run's tag (kept), one
// without it (forged: shown as text), or something else.
enum class Claim { other, tagged, forged };

Claim claim_of(const json& object, std::string_view run_tag) {
  auto type = object.find("type");
  if (type == object.end() || !type->is_string()) return Claim::other;
  const std::string& name = type->get_ref<const std::string&>();
  if (std::find(kClientTypes.begin(), kClientTypes.end(), name) == kClientTypes.end()) return Claim::other;
  if (name == "complete" || run_tag.empty()) return Claim::forged;
  auto tag = object.find(std::string(kRunTagKey));
  if (tag == object.end() || !tag->is_string() || tag->get_ref<const std::string&>() != run_tag) return Claim::forged;
  return Claim::tagged;
}

// Whether a canonical text may hold an object of one of the client's types, at any depth. It spells a
// member as "key":value and escapes every quote inside a string, so `"type":"done"` stands in it only
// where an object has that type: every other event keeps the fast path.
// Found by its colon: a line has a few colons and many quotes, and memmem's set-up for each line cost
// more than the rest of the check (a sixth of the runner's instructions).
bool may_claim_client_type(std::string_view canonical) {
  static constexpr std::string_view kKey = "\"type\"";
  const char* const begin = canonical.data();
  const char* const end = begin + canonical.size();
  const char* at = begin + kKey.size();
  while (at < end) {
    const auto* colon = static_cast<const char*>(std::memchr(at, ':', static_cast<size_t>(end - at)));
    if (!colon) break;
    at = colon + 1;
    if (std::memcmp(colon - kKey.size(), kKey.data(), kKey.size()) != 0 || at == end || *at != '"') continue;
    const std::string_view rest(at + 1, static_cast<size_t>(end - at - 1));
    for (auto name : kClientTypes)
      if (rest.starts_with(name) && rest.size() > name.size() && rest[name.size()] == '"') return true;
  }
  return false;
}

// A printed line shown as text: cut after kMaxLineBytes, NULs standing for line breaks. text is valid
// UTF-8.
std::string output_text(std::string text) {
  if (text.size() > kMaxLineBytes)
    text = cut_line_text(std::string_view(text).substr(0, kMaxLineBytes + 1), text.size() - (kMaxLineBytes + 1));
  for (char& c : text)
    if (c == '\0') c = '\n';
  return text;
}

}  // namespace

StdoutLineKind classify_stdout_line(std::string_view& line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return StdoutLineKind::skipped;
  if (line[0] == '{' || line[0] == '[') return StdoutLineKind::json_candidate;
  return is_debug_line(line) ? StdoutLineKind::skipped : StdoutLineKind::text;
}

std::optional<std::string> stdout_line_event_via_tree(std::string line, const std::string& session,
                                                      std::string_view run_tag) {
  if (!is_valid_utf8(line)) line = utf8_lossy(line);
  std::string_view view = line;
  const StdoutLineKind kind = classify_stdout_line(view);
  if (kind == StdoutLineKind::skipped) return std::nullopt;
  line.resize(view.size());
  if (kind == StdoutLineKind::json_candidate && json_nesting_within(line)) {
    json value = json::parse(line, nullptr, false);
    const Claim claim = value.is_object() ? claim_of(value, run_tag) : Claim::other;
    if (!value.is_discarded() && claim != Claim::forged) {
      if (claim == Claim::tagged) {
        // The script's own event names the session it switched to or created: kept.
        value.erase(std::string(kRunTagKey));
        if (!session.empty() && !value.contains("session_id")) value["session_id"] = session;
      } else if (value.is_object()) {
        // Whatever the agent printed is its run's, whichever session the line names.
        value["session_id"] = session;
      }
      return dump_json(value);
    }
  }
  json event = {{"type", "output"}, {"content", output_text(std::move(line))}, {"session_id", session}};
  return dump_json(event);
}

StdoutEvents::StdoutEvents(std::string session, std::string run_tag)
    : session_(std::move(session)), run_tag_(std::move(run_tag)), session_json_(dump_json(json(session_))) {}

std::optional<std::string> StdoutEvents::event(std::string_view line) {
  const StdoutLineKind kind = classify_stdout_line(line);
  if (kind == StdoutLineKind::skipped) return std::nullopt;
  if (kind == StdoutLineKind::json_candidate) {
    std::string out;
    out.reserve(line.size() + session_json_.size() + 16);
    if (json_.write(line, out, "session_id", session_json_) && !may_claim_client_type(out)) return out;
    // Not JSON, not a text the fast writer vouches for (invalid UTF-8 among them), or one of the
    // client's own types, rare enough to be checked on the tree.
    return stdout_line_event_via_tree(std::string(line), session_, run_tag_);
  }
  if (!is_valid_utf8(line) || line.size() > kMaxLineBytes)
    return stdout_line_event_via_tree(std::string(line), session_, run_tag_);
  return text_event(line);
}

std::optional<std::string> StdoutEvents::cut_event(std::string_view head, uint64_t left_out) {
  if (is_debug_line(head)) return std::nullopt;
  std::string text = cut_line_text(head, left_out);
  if (!is_valid_utf8(text)) text = utf8_lossy(text);
  return text_event(text);
}

std::string StdoutEvents::text_event(std::string_view text) {
  std::string content(text);
  for (char& c : content)
    if (c == '\0') c = '\n';
  std::string out;
  out.reserve(content.size() + session_json_.size() + 48);
  out += "{\"content\":";
  append_json_string(content, out);
  out += ",\"session_id\":";
  out += session_json_;
  out += ",\"type\":\"output\"}";
  return out;
}

std::optional<std::string> stdout_line_event(std::string_view line, const std::string& session,
                                             std::string_view run_tag) {
  return StdoutEvents(session, std::string(run_tag)).event(line);
}

std::string cut_line_text(std::string_view head, uint64_t left_out) {
  std::string_view shown = cut_at_char_boundary(head, kMaxLineBytes);
  left_out += head.size() - shown.size();
  std::string text;
  text.reserve(shown.size() + 48);
  text.append(shown);
  text += "… [";
  text += std::to_string(left_out);
  text += left_out == 1 ? " byte not shown]" : " bytes not shown]";
  return text;
}

bool is_stderr_noise(std::string_view line) {
  for (auto noise : kNoise)
    if (contains(line, noise)) return true;
  return false;
}

std::optional<std::string> stderr_line_message(std::string_view line, std::string* trimmed, bool* replaced) {
  std::string_view t = trim_unicode_space(line);
  if (t.empty() || is_stderr_noise(t)) return std::nullopt;
  if (trimmed) trimmed->assign(t);
  std::optional<std::string> hint;
  if (contains(t, "ModuleNotFoundError") || contains(t, "No module named")) hint = missing_deps_message();
  else if (contains(t, "command not found") && contains(t, "python")) hint = python_not_found_in_shell();
  if (replaced) *replaced = hint.has_value();
  return hint ? std::move(hint) : std::string(t);
}

std::string error_event(const std::string& message, const std::string& session, const std::string& detail) {
  json event = {{"type", "error"}, {"message", message}, {"session_id", session}};
  if (!detail.empty()) event["detail"] = detail;
  return dump_json(event);
}

std::string complete_event(const std::string& session) {
  return dump_json(json{{"type", "complete"}, {"session_id", session}});
}

}  // namespace velmir
