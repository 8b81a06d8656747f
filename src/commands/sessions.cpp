#include "commands/sessions.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/json/scanner.h"
#include "base/json/util.h"
#include "base/text.h"
#include "commands/python/embedded.h"
#include "commands/python/literal.h"
#include "commands/python/messages.h"
#include "commands/python/python.h"
#include "commands/python/script_template.h"
#include "commands/sessions/session_index.h"
#include "commands/sessions/session_record.h"
#include "core/app_state.h"
#include "core/logging.h"

namespace velmir {
using nlohmann::json;
using nlohmann::ordered_json;
namespace {

constexpr std::string_view kMarker = "当前会话ID: ";
// What read_file_text answers for such a file; the session file is read as bytes and checked only when
// the page cannot be written from its text (which holds only well-formed UTF-8 then).
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Strings of a page are cut at no less than this, and their rest is answered in pieces of this size:
// a piece is parsed by the page within a frame, and no answer holds a whole tool result of 200 MB.
constexpr uint64_t kTextPiece = 2u << 20;

// The session file's version: its size and modification time.
std::string file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// Backslashes become slashes and trailing slashes go; the tail is then appended as text.
std::string normalised_project(const std::string& project_path) {
  std::string p = project_path;
  std::replace(p.begin(), p.end(), '\\', '/');
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p;
}

// A session id names one file directly inside the sessions folder.
bool is_plain_file_name(const std::string& id) {
  return id != "." && id != ".." && id.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

std::string session_script(const std::string& source, const std::string& work_dir, const std::string& project,
                           const std::string& title) {
  return fill_script_template(embedded_file("session_create.py"), {{"VELMIR_PATH", python_string_literal(source)},
                                                                   {"WORK_DIR", python_string_literal(work_dir)},
                                                                   {"PROJECT_PATH", python_string_literal(project)},
                                                                   {"TITLE", python_string_literal(title)}});
}

}  // namespace

CommandResult create_session(const std::string& project_path, const std::string& task) {
  cmd_log().info("Creating new session for project: {}", project_path);
  const auto source = detect_velmir_source_path();
  cmd_log().info("Velmir source path: {}", quoted_form(source));
  const std::string work_dir = path_text(user_config_dir());

  Command command = python_script(session_script(path_text(source), work_dir, project_path, task));
  auto run = run_to_end(std::move(command));
  if (!run) {
    if (run.error().code == ENOENT) return make_error(python_not_found_for_session());
    return make_error(python_start_failed(run.error().message));
  }
  const std::string out = utf8_lossy(run->out);
  cmd_log().info("Create session result: {}", cut_at_char_boundary(out, 200));

  std::optional<std::string_view> found;
  size_t start = 0;
  while (start <= out.size() && !found) {
    size_t end = out.find('\n', start);
    std::string_view line(out.data() + start, (end == std::string::npos ? out.size() : end) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = trim_unicode_space(line);
    if (t.starts_with('{') && t.ends_with('}')) found = t;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!found) return make_error("No JSON in output: " + std::string(cut_at_char_boundary(out, 300)));

  if (!json_nesting_within(*found)) return make_error("Failed to parse result: " + std::string(kJsonTooDeep));
  json value;
  try {
    value = json::parse(*found);
  } catch (const json::exception& e) {
    return make_error(std::string("Failed to parse result: ") + e.what());
  }
  if (value.is_object() && value.contains("error")) {
    const json& e = value["error"];
    return make_error(e.is_string() ? e.get<std::string>() : std::string("Unknown error"));
  }
  std::string id;
  if (value.is_object() && value.contains("sessionId") && value["sessionId"].is_string())
    id = value["sessionId"].get<std::string>();
  return session_record(id, value, SessionKeys{"title", "createdAt", "lastActivity"});
}

CommandResult get_session_list(const std::string& project_path) {
  cmd_log().info("Getting session list for: {}", project_path);
  const std::string path = normalised_project(project_path) + "/.velmir/sessions/sessions_index.json";
  if (!path_exists(path)) return ordered_json::array();
  auto text = read_file_text(path);
  if (!text) return make_error("Failed to read sessions: " + text.error());
  // As every other reader of a repository's files: a file nested this deep is hostile, not an index.
  if (!json_nesting_within(text.value())) return make_error("Failed to parse sessions: " + std::string(kJsonTooDeep));
  auto list = session_list_text(text.value());
  if (!list) return make_error("Failed to parse sessions: " + list.error());
  return json_text_answer(list.value());
}

CommandResult get_session_messages(const std::string& project_path, const std::string& session_id,
                                   std::optional<uint64_t> offset, std::optional<uint64_t> limit,
                                   std::optional<uint64_t> text_limit) {
  cmd_log().info("Getting messages for session: {} in project: {} (offset={}, limit={})", session_id, project_path,
                 some_or_none(offset), some_or_none(limit));
  // The id is joined into a path: it must not reach outside the sessions folder.
  if (!is_plain_file_name(session_id)) return make_error("invalid session id");
  const std::string path = normalised_project(project_path) + "/.velmir/sessions/" + session_id + ".json";
  cmd_log().info("Session file path: {}", path);
  if (!path_exists(path)) {
    cmd_log().warn("Session file does not exist: {}", path);
    ordered_json empty;
    empty["messages"] = ordered_json::array();
    empty["total"] = 0;
    return empty;
  }
  TextCut cut;
  if (text_limit) cut = {std::max(*text_limit, kTextPiece), file_stamp(path)};
  auto bytes = read_file_bytes(path, kLargeReadLimit);
  if (!bytes) return make_error("Failed to read session: " + bytes.error());
  PageCounts counts;
  if (auto page = message_page_text(bytes.value(), offset, limit, counts, cut)) {
    cmd_log().info("Returning {} messages out of {} total", counts.count, counts.total);
    return json_text_answer(*page);
  }
  // Not certain from the text alone: the UTF-8 check and the reader decide, with their own messages.
  if (!is_valid_utf8(bytes.value())) return make_error("Failed to read session: " + std::string(kNotUtf8));
  // nlohmann's writer recurses once per level: a page nested that deep would overflow the stack.
  if (!json_nesting_within(bytes.value())) return make_error("Failed to parse session: " + std::string(kJsonTooDeep));
  auto page = message_page_tree(bytes.value(), offset, limit, counts);
  if (!page) return make_error("Failed to parse session: " + page.error());
  cmd_log().info("Returning {} messages out of {} total", counts.count, counts.total);
  return std::move(page.value());
}

CommandResult get_session_text(const std::string& project_path, const std::string& session_id, uint64_t from,
                               uint64_t to, const std::string& stamp) {
  if (!is_plain_file_name(session_id)) return make_error("invalid session id");
  const std::string path = normalised_project(project_path) + "/.velmir/sessions/" + session_id + ".json";
  if (stamp.empty() || file_stamp(path) != stamp) return make_error("Failed to read session: the file has changed");
  if (from > to) return make_error("Failed to read session: no text there");
  std::ifstream in(path, std::ios::binary);
  // Room for a whole surrogate pair past the piece, so the piece can end just before one.
  const uint64_t want = std::min(to - from, kTextPiece + 16);
  std::string text(want, '\0');
  if (!in.seekg(static_cast<std::streamoff>(from)) || !in.read(text.data(), static_cast<std::streamsize>(want)) ||
      (want == to - from && in.get() != '"')) {
    return make_error("Failed to read session: no text there");
  }
  const size_t keep = want == to - from ? want : string_text_prefix(text, kTextPiece);
  text.resize(keep);
  // Only a whole string's text goes back: the bytes are checked as one.
  const std::string quoted = "\"" + text + "\"";
  const char* p = quoted.data();
  if ((keep == 0 && from != to) || !json_scan::skip_string(p, quoted.data() + quoted.size()) ||
      p != quoted.data() + quoted.size()) {
    return make_error("Failed to read session: no text there");
  }
  return json_text_answer("{\"next\":" + std::to_string(from + keep) + ",\"text\":" + quoted + "}");
}

CommandResult get_current_session_id(const std::string& project_path) {
  const std::string path = normalised_project(project_path) + "/.velmir/current_session.txt";
  if (!path_exists(path)) return ordered_json(nullptr);
  auto text = read_file_text(path);
  if (!text) return make_error("Failed to read current session: " + text.error());
  std::string_view all = text.value();
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    std::string_view line = all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kMarker)) {
      std::string rest;
      size_t pos = 0;
      for (size_t hit; (hit = line.find(kMarker, pos)) != std::string_view::npos; pos = hit + kMarker.size())
        rest.append(line.substr(pos, hit - pos));
      rest.append(line.substr(pos));
      return ordered_json(std::string(trim_unicode_space(rest)));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return ordered_json(nullptr);
}

}  // namespace velmir
