#include "commands/tasks/task_output.h"

#include <nlohmann/json.hpp>

#include <array>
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

}  // namespace

StdoutLineKind classify_stdout_line(std::string_view& line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return StdoutLineKind::skipped;
  if (line[0] == '{' || line[0] == '[') return StdoutLineKind::json_candidate;
  return is_debug_line(line) ? StdoutLineKind::skipped : StdoutLineKind::text;
}

std::optional<std::string> stdout_line_event_via_tree(std::string line, const std::string& session) {
  if (!is_valid_utf8(line)) line = utf8_lossy(line);
  std::string_view view = line;
  const StdoutLineKind kind = classify_stdout_line(view);
  if (kind == StdoutLineKind::skipped) return std::nullopt;
  line.resize(view.size());
  if (kind == StdoutLineKind::json_candidate && json_nesting_within(line)) {
    json value = json::parse(line, nullptr, false);
    if (!value.is_discarded()) {
      if (value.is_object() && !session.empty() && !value.contains("session_id")) value["session_id"] = session;
      return dump_json(value);
    }
  }
  for (char& c : line)
    if (c == '\0') c = '\n';
  json event = {{"type", "output"}, {"content", std::move(line)}, {"session_id", session}};
  return dump_json(event);
}

StdoutEvents::StdoutEvents(std::string session)
    : session_(std::move(session)), session_json_(dump_json(json(session_))) {}

std::optional<std::string> StdoutEvents::event(std::string_view line) {
  const StdoutLineKind kind = classify_stdout_line(line);
  if (kind == StdoutLineKind::skipped) return std::nullopt;
  if (kind == StdoutLineKind::json_candidate) {
    std::string out;
    out.reserve(line.size() + session_json_.size() + 16);
    if (json_.write(line, out, session_.empty() ? std::string_view() : "session_id", session_json_)) return out;
    // Not JSON, or not a text the fast writer vouches for (invalid UTF-8 among them).
    return stdout_line_event_via_tree(std::string(line), session_);
  }
  if (!is_valid_utf8(line)) return stdout_line_event_via_tree(std::string(line), session_);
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

std::optional<std::string> stdout_line_event(std::string_view line, const std::string& session) {
  return StdoutEvents(session).event(line);
}

std::string cut_line_text(std::string_view head, uint64_t left_out) {
  std::string_view shown = cut_at_char_boundary(head, kMaxLineBytes);
  left_out += head.size() - shown.size();
  std::string text;
  text.reserve(shown.size() + 48);
  text.append(shown);
  text += "… [";
  text += std::to_string(left_out);
  text += " bytes not shown]";
  return text;
}

bool is_stderr_noise(std::string_view line) {
  for (auto noise : kNoise)
    if (contains(line, noise)) return true;
  return false;
}

std::optional<std::string> stderr_line_message(std::string_view line, std::string* trimmed) {
  std::string_view t = trim_unicode_space(line);
  if (t.empty() || is_stderr_noise(t)) return std::nullopt;
  if (trimmed) trimmed->assign(t);
  if (contains(t, "ModuleNotFoundError") || contains(t, "No module named")) return missing_deps_message();
  if (contains(t, "command not found") && contains(t, "python")) return python_not_found_in_shell();
  return std::string(t);
}

std::string error_event(const std::string& message, const std::string& session) {
  return dump_json(json{{"type", "error"}, {"message", message}, {"session_id", session}});
}

std::string complete_event(const std::string& session) {
  return dump_json(json{{"type", "complete"}, {"session_id", session}});
}

}  // namespace velmir
