#include "commands/skills.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/nofollow_file.h"
#include "base/text.h"
#include "commands/skills/skill_md.h"
#include "core/app_state.h"
#include "core/args.h"
#include "core/logging.h"
#include "runtime/process.h"

namespace velmir {
namespace fs = std::filesystem;
using nlohmann::ordered_json;
namespace {

// One folder directly inside the skills folder, never a path.
bool is_plain_folder_name(const std::string& name) {
  return name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// A field that would not read back as saved: a line the reader takes for a heading, or a line break
// in a field the file holds on one line. Refused whole, naming the field, so nothing is lost quietly.
std::optional<std::string> field_problem(const SaveSkillRequest& req) {
  struct Field {
    const char* label;
    const std::string& text;
    bool one_line;
  };
  const Field fields[] = {
      {"name", req.name, true},          {"description", req.description, false}, {"parameters", req.parameters, false},
      {"examples", req.examples, false}, {"API URL", req.api_url, true},          {"API key", req.api_key, true},
  };
  for (const auto& f : fields) {
    if (f.one_line && has_line_break(f.text)) return std::string("Skill ") + f.label + " must be a single line";
    if (const size_t line = first_section_line(f.text))
      return std::string("Skill ") + f.label + " cannot hold a line beginning with \"## \" (line " +
             std::to_string(line) + "): it would start a new section of SKILL.md";
  }
  return std::nullopt;
}

ordered_json skill_info(const std::string& name, const SkillText& s) {
  ordered_json info;
  info["name"] = name;
  info["description"] = s.description;
  info["parameters"] = s.parameters;
  info["examples"] = s.examples;
  info["api_url"] = s.api_url;
  info["api_key"] = s.api_key;
  return info;
}

}  // namespace

fs::path skills_dir() { return user_config_dir() / "skills"; }

Result<SaveSkillRequest> parse_save_skill_request(const nlohmann::json& req) {
  SaveSkillRequest r;
  std::vector<std::pair<const char*, std::string*>> fields;
  for (const auto& f : save_skill_fields())
    fields.emplace_back(f.name, &(r.*std::get<std::string SaveSkillRequest::*>(f.member)));
  if (req.is_array()) {
    // The fields in the order above, as a sequence.
    const size_t count = fields.size();
    for (size_t i = 0; i < count; ++i) {
      if (i >= req.size())
        return make_error("invalid length " + std::to_string(i) + ", expected struct SaveSkillRequest with " +
                          std::to_string(count) + " elements");
      if (!req[i].is_string()) return make_error(invalid_type(req[i], "a string"));
      *fields[i].second = req[i].get<std::string>();
    }
    if (req.size() > count)
      return make_error("invalid length " + std::to_string(req.size()) + ", expected fewer elements in array");
    return r;
  }
  for (auto [key, slot] : fields) {
    auto v = record_text_field(req, key);
    if (!v) return make_error(v.error());
    *slot = std::move(v.value());
  }
  return r;
}

CommandResult list_user_skills() {
  std::vector<std::pair<std::string, SkillText>> skills;
  std::error_code ec;
  fs::directory_iterator it(skills_dir(), ec);
  if (ec) return ordered_json::array();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!fs::is_directory(it->path(), type_ec)) continue;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || name.empty() || name[0] == '.' || name[0] == '_') continue;
    fs::path file = it->path() / "SKILL.md";
    if (!path_exists(file)) {
      file = it->path() / "skill.md";
      if (!path_exists(file)) continue;
    }
    auto text = read_file_text(file);
    if (!text) continue;
    skills.emplace_back(name, parse_skill_md(text.value()));
  }
  std::stable_sort(skills.begin(), skills.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ordered_json list = ordered_json::array();
  for (const auto& [name, text] : skills) list.push_back(skill_info(name, text));
  return list;
}

CommandResult save_user_skill(const SaveSkillRequest& req) {
  if (req.name.empty()) return make_error("Skill name cannot be empty");
  if (!is_valid_skill_name(req.name))
    return make_error("Skill name must be lowercase letters, digits, and underscores only, starting with a letter");
  if (auto problem = field_problem(req)) return make_error(*problem);
  // The user's data folder may be a link of the user's own; below it, skills/, the skill's folder and
  // SKILL.md are never written through one (a link there once overwrote a file elsewhere).
  const fs::path base = user_config_dir();
  std::error_code ec;
  create_private_dirs(base, ec);
  if (ec) return make_error("Failed to create skill directory: " + system_error_text(ec.value()));
  auto dir = open_dir_below(base, {"skills", req.name}, true);
  if (!dir) {
    const BelowError& e = dir.error();
    if (e.link)
      return make_error(std::string("Failed to write SKILL.md: ") +
                        (e.part == "skills" ? "the skills folder" : "the skill's folder") + " is a symbolic link");
    return make_error("Failed to create skill directory: " + system_error_text(e.code));
  }
  const std::string md = build_skill_md(req.name, req.description, req.parameters, req.examples, req.api_url,
                                        req.api_key);
  // A file holding a secret is readable by its owner only, also when an earlier save left it open. What
  // the file holds decides, as the strictest reader will read it, not which field the text came from.
  const bool secret = !req.api_key.empty() || skill_md_holds_secret(md);
  auto written = replace_file_below(dir.value().get(), "SKILL.md", md, std::nullopt, secret);
  if (!written) {
    if (written.error() == ELOOP) return make_error("Failed to write SKILL.md: SKILL.md is a symbolic link");
    return make_error("Failed to write SKILL.md: " + system_error_text(written.error()));
  }
  cmd_log().info("Saved skill: {}", req.name);
  return ordered_json(nullptr);
}

CommandResult delete_user_skill(const std::string& name) {
  if (name.empty()) return make_error("Skill name cannot be empty");
  const std::string missing = "Skill '" + name + "' does not exist";
  if (!is_plain_folder_name(name)) return make_error(missing);
  const fs::path dir = skills_dir() / name;
  std::error_code ec;
  // A link in the skill's place is removed as itself, dangling or not.
  if (!fs::exists(fs::symlink_status(dir, ec))) return make_error(missing);
  // As for a save: nothing is removed through a linked skills folder, which would reach a folder of
  // the same name elsewhere. The removal goes through the folder opened here, not its name again.
  auto skills = open_dir_below(user_config_dir(), {"skills"}, false);
  if (!skills) {
    if (skills.error().link) return make_error("Failed to delete skill: the skills folder is a symbolic link");
    return make_error("Failed to delete skill: " + system_error_text(skills.error().code));
  }
  const fs::path through_fd = fs::path("/proc/self/fd") / std::to_string(skills.value().get());
  fs::remove_all(path_exists(through_fd) ? through_fd / name : dir, ec);
  if (ec) return make_error("Failed to delete skill: " + system_error_text(ec.value()));
  cmd_log().info("Deleted skill: {}", name);
  return ordered_json(nullptr);
}

CommandResult open_skills_dir(DesktopOpener& desktop) {
  const fs::path dir = skills_dir();
  std::error_code ec;
  create_private_dirs(dir, ec);
  auto opened = desktop.open(path_text(dir));
  if (!opened) return make_error("Failed to open skills directory: " + opened.error());
  return ordered_json(nullptr);
}

}  // namespace velmir
