#include "commands/projects.h"

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/atomic_file.h"
#include "core/logging.h"
#include "base/text.h"
#include "runtime/process.h"

namespace velmir {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

constexpr size_t kMaxProjects = 10;

void append_json_string(std::string& out, const std::string& s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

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

// Byte offsets where the top-level array's elements start.
std::vector<size_t> element_offsets(const std::string& text) {
  std::vector<size_t> starts;
  int depth = 0;
  bool in_string = false, escaped = false, expect_element = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (expect_element && c != ']') starts.push_back(i);
    expect_element = false;
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth == 1 && c == '[') expect_element = true;
    } else if (c == ']' || c == '}') --depth;
    else if (c == ',' && depth == 1) expect_element = true;
  }
  return starts;
}

// The first element of the top-level array that repeats its "path" or "name" member, in one pass over
// the text. (The parser's own callback rescans the array at every element's end: 2M entries took minutes.)
class RepeatedMember : public json::json_sax_t {
 public:
  std::string member;  // the repeated member
  int element = -1;    // its element's index; -1 when none

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(json::number_integer_t) override { return value(); }
  bool number_unsigned(json::number_unsigned_t) override { return value(); }
  bool number_float(json::number_float_t, const json::string_t&) override { return value(); }
  bool string(json::string_t&) override { return value(); }
  bool binary(json::binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(json::string_t& k) override {
    if (depth_ != 2 || !in_element_object_) return true;
    bool* seen = k == "path" ? &seen_path_ : k == "name" ? &seen_name_ : nullptr;
    if (!seen) return true;
    if (*seen) {
      member = k;
      element = current_;
      return false;  // found: the rest of the text is not needed
    }
    *seen = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value() {
    if (depth_ == 1 && top_is_array_) ++current_;
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) top_is_array_ = !object;
    if (depth_ == 1 && top_is_array_) {
      ++current_;
      in_element_object_ = object;
      seen_path_ = seen_name_ = false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    if (--depth_ == 1) in_element_object_ = false;
    return true;
  }

  int depth_ = 0, current_ = -1;
  bool top_is_array_ = false, in_element_object_ = false;
  bool seen_path_ = false, seen_name_ = false;
};

enum class Load { ok, missing };

// The list, or the answer's error text. A file that is not a valid list is an error only when
// `strict`; otherwise it reads as empty.
Result<std::vector<Project>> load(const AppState& state, bool strict, Load* how = nullptr) {
  std::error_code ec;
  if (!fs::exists(state.projects_file, ec)) {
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

CommandResult write(const AppState& state, const std::vector<Project>& list) {
  auto written = replace_file_atomically(state.projects_file, render_projects(list));
  if (!written) return make_error("Failed to write projects: " + written.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string render_projects(const std::vector<Project>& projects) {
  if (projects.empty()) return "[]";
  std::string out = "[";
  for (size_t i = 0; i < projects.size(); ++i) {
    out += i == 0 ? "\n  {\n    \"path\": " : ",\n  {\n    \"path\": ";
    append_json_string(out, projects[i].path);
    out += ",\n    \"name\": ";
    append_json_string(out, projects[i].name);
    out += "\n  }";
  }
  out += "\n]";
  return out;
}

Result<std::vector<Project>> parse_projects(const std::string& text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    auto colon = what.find(": ", what.find("parse error"));
    std::string detail = colon == std::string::npos ? what : what.substr(colon + 2);
    return make_error(detail + line_column(text, e.byte > 0 ? e.byte - 1 : 0));
  } catch (const json::exception& e) {
    // A number too large for a double ("1e400") is thrown as out_of_range, not as a parse error.
    std::string what = e.what();
    auto bracket = what.find("] ");
    return make_error((bracket == std::string::npos ? what : what.substr(bracket + 2)) + line_column(text, 0));
  }
  auto starts = element_offsets(text);
  auto at = [&](size_t i) { return line_column(text, i < starts.size() ? starts[i] : 0); };
  if (!doc.is_array()) {
    return make_error("invalid type: " + std::string(doc.is_object() ? "map" : doc.is_string() ? "string" : "value") +
                      ", expected a sequence" + line_column(text, 0));
  }
  // Repeated "path" or "name" members of an element are an error; the parser alone keeps the last.
  RepeatedMember repeated;
  json::sax_parse(text, &repeated);
  if (repeated.element >= 0) return make_error("duplicate field `" + repeated.member + "`" + at(repeated.element));
  std::vector<Project> out;
  out.reserve(doc.size());
  for (size_t i = 0; i < doc.size(); ++i) {
    const json& e = doc[i];
    if (e.is_object()) {
      Project p;
      for (auto [key, slot] : {std::pair{"path", &p.path}, std::pair{"name", &p.name}}) {
        auto it = e.find(key);
        if (it == e.end()) return make_error("missing field `" + std::string(key) + "`" + at(i));
        if (!it->is_string()) return make_error("invalid type: expected a string for `" + std::string(key) + "`" + at(i));
        *slot = it->get<std::string>();
      }
      out.push_back(std::move(p));
    } else if (e.is_array()) {
      if (e.size() != 2) return make_error("invalid length " + std::to_string(e.size()) + ", expected struct Project with 2 elements" + at(i));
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
  auto list = load(state, true);
  if (!list) return make_error(list.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& p : list.value()) out.push_back({{"path", p.path}, {"name", p.name}});
  return out;
}

CommandResult add_recent_project(const AppState& state, const std::string& path, const std::string& name) {
  cmd_log().info("Adding recent project: {} ({})", name, path);
  auto list = load(state, false);
  if (!list) return make_error(list.error());
  auto& projects = list.value();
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
  if (how == Load::missing) return nlohmann::ordered_json(nullptr);
  auto& projects = list.value();
  std::erase_if(projects, [&](const Project& p) { return p.path == path; });
  return write(state, projects);
}

}  // namespace velmir
