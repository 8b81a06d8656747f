/*
 * Reads, edits and writes the recent-projects list file. load reads it through parse_projects,
 * which accepts each element either as an object with string path and name or as a two-string
 * array, and reports each failure with a line and column. write renders the list with
 * render_projects and replaces the file atomically. get_recent_projects loads strictly, so a
 * corrupt file is an error; add and remove load leniently, treat a corrupt file as empty and
 * overwrite it.
 */
#include "commands/projects.h"

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/files.h"
#include "base/json/canonical_writer.h"
#include "base/json/scanner.h"
#include "base/json/util.h"
#include "base/text.h"
#include "core/logging.h"
#include "runtime/process.h"

namespace velmir {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

// add_recent_project trims to this count after putting the newest entry first, so the oldest
// entries beyond ten are dropped.
constexpr size_t kMaxProjects = 10;

std::string line_column(const std::string& text, size_t offset) {
  size_t line = 1, col = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(col + 1);
}

// Tells remove_recent_project whether the file existed, so that removing from an absent list
// writes no file.
enum class Load { ok, missing };

// The list, or the answer's error text. A file that is not a valid list is an error only when
// `strict`; otherwise it reads as empty.
Result<std::vector<Project>> load(const AppState& state, bool strict, Load* how = nullptr) {
  // A missing file is an empty list for every caller, never an error.
  if (!path_exists(state.projects_file)) {
    if (how) *how = Load::missing;
    return std::vector<Project>{};
  }
  if (how) *how = Load::ok;
  auto text = read_file_text(state.projects_file);
  if (!text) return make_error("Failed to read projects: " + text.error());
  auto list = parse_projects(text.value());
  if (!list) {
    if (strict) return make_error("Failed to parse projects: " + list.error());
    return std::vector<Project>{};
  }
  return list;
}

// On success the answer is JSON null.
CommandResult write(const AppState& state, const std::vector<Project>& list) {
  auto written = replace_file_atomically(state.projects_file, render_projects(list));
  if (!written) return make_error("Failed to write projects: " + written.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string render_projects(const std::vector<Project>& projects) {
  // An empty list is "[]" with no line breaks; otherwise each element is indented by two spaces,
  // with path before name.
  if (projects.empty()) return "[]";
  std::string out = "[";
  for (size_t i = 0; i < projects.size(); ++i) {
    out += i == 0 ? "\n  {\n    \"path\": " : ",\n  {\n    \"path\": ";
    append_json_string(projects[i].path, out);
    out += ",\n    \"name\": ";
    append_json_string(projects[i].name, out);
    out += "\n  }";
  }
  out += "\n]";
  return out;
}

Result<std::vector<Project>> parse_projects(const std::string& text) {
  if (!json_nesting_within(text)) return make_error(std::string(kJsonTooDeep) + line_column(text, 0));
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    // Drops the library's text up to the first ": " after "parse error". e.byte is turned into a
    // zero-based offset, and 0 stays 0.
    auto colon = what.find(": ", what.find("parse error"));
    std::string detail = colon == std::string::npos ? what : what.substr(colon + 2);
    return make_error(detail + line_column(text, e.byte > 0 ? e.byte - 1 : 0));
  } catch (const json::exception& e) {
    // A number too large for a double ("1e400") is thrown as out_of_range, not as a parse error.
    std::string what = e.what();
    // Drops the bracketed exception tag in front of the message.
    auto bracket = what.find("] ");
    return make_error((bracket == std::string::npos ? what : what.substr(bracket + 2)) + line_column(text, 0));
  }
  // Start offsets of the top-level elements, so that an element's error points at that element; an
  // index without an offset falls back to the start.
  auto starts = json_scan::element_offsets(text);
  auto at = [&](size_t i) { return line_column(text, i < starts.size() ? starts[i] : 0); };
  if (!doc.is_array()) {
    return make_error("invalid type: " +
                      std::string(doc.is_object()   ? "map"
                                  : doc.is_string() ? "string"
                                                    : "value") +
                      ", expected a sequence" + line_column(text, 0));
  }
  // Repeated "path" or "name" members of an element are an error; the parser alone keeps the last.
  auto repeated = json_scan::first_repeated_member(text, {"path", "name"});
  // A negative element index means no member is repeated.
  if (repeated.element >= 0) return make_error("duplicate field `" + repeated.key + "`" + at(repeated.element));
  std::vector<Project> out;
  out.reserve(doc.size());
  for (size_t i = 0; i < doc.size(); ++i) {
    const json& e = doc[i];
    if (e.is_object()) {
      Project p;
      // path is checked before name, so a missing path is reported even when name is also bad; any
      // other members are ignored.
      for (auto [key, slot] : {std::pair{"path", &p.path}, std::pair{"name", &p.name}}) {
        auto it = e.find(key);
        if (it == e.end()) return make_error("missing field `" + std::string(key) + "`" + at(i));
        if (!it->is_string())
          return make_error("invalid type: expected a string for `" + std::string(key) + "`" + at(i));
        *slot = it->get<std::string>();
      }
      out.push_back(std::move(p));
    } else if (e.is_array()) {
      // The array form must be exactly [path, name], both strings.
      if (e.size() != 2)
        return make_error("invalid length " + std::to_string(e.size()) + ", expected struct Project with 2 elements" +
                          at(i));
      if (!e[0].is_string() || !e[1].is_string()) return make_error("invalid type: expected a string" + at(i));
      out.push_back({e[0].get<std::string>(), e[1].get<std::string>()});
    } else {
      return make_error("invalid type: expected struct Project" + at(i));
    }
  }
  return out;
}

CommandResult get_recent_projects(const AppState& state) {
  cmd_log().info("Getting recent projects");
  // Strict: a corrupt file is reported, not shown as empty.
  auto list = load(state, true);
  if (!list) return make_error(list.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& p : list.value()) out.push_back({{"path", p.path}, {"name", p.name}});
  return out;
}

CommandResult add_recent_project(const AppState& state, const std::string& path, const std::string& name) {
  cmd_log().info("Adding recent project: {} ({})", name, path);
  // Lenient: a corrupt file is replaced by a list holding only the new entry.
  auto list = load(state, false);
  if (!list) return make_error(list.error());
  auto& projects = list.value();
  // Any entry with the same path is removed first, so a path appears once. Example: [A, B, C] with
  // B added becomes [B, A, C].
  std::erase_if(projects, [&](const Project& p) { return p.path == path; });
  projects.insert(projects.begin(), Project{path, name});
  if (projects.size() > kMaxProjects) projects.resize(kMaxProjects);
  return write(state, projects);
}

CommandResult remove_recent_project(const AppState& state, const std::string& path) {
  cmd_log().info("Removing recent project: {}", path);
  Load how{};
  auto list = load(state, false, &how);
  if (!list) return make_error(list.error());
  // No file existed, so nothing is written.
  if (how == Load::missing) return nlohmann::ordered_json(nullptr);
  auto& projects = list.value();
  std::erase_if(projects, [&](const Project& p) { return p.path == path; });
  return write(state, projects);
}

}  // namespace velmir
