#pragma once
// The user's skills: one folder with a SKILL.md each.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <span>
#include <string>

#include "core/arg_types.h"
#include "core/services.h"

namespace velmir {

struct SaveSkillRequest {
  std::string name, description, parameters, examples, api_url, api_key;
};

// save_user_skill's `req` record: its fields, in the order of its array form.
inline std::span<const Field<SaveSkillRequest>> save_skill_fields() {
  static const Field<SaveSkillRequest> kFields[] = {{"name", &SaveSkillRequest::name},
                                                    {"description", &SaveSkillRequest::description},
                                                    {"parameters", &SaveSkillRequest::parameters},
                                                    {"examples", &SaveSkillRequest::examples},
                                                    {"apiUrl", &SaveSkillRequest::api_url},
                                                    {"apiKey", &SaveSkillRequest::api_key}};
  return kFields;
}

// Reads the `req` record field by field ("missing field `name`", type messages), or its six fields
// in order from an array ("invalid length 3, expected struct SaveSkillRequest with 6 elements").
Result<SaveSkillRequest> parse_save_skill_request(const nlohmann::json& req);

// <user data folder>/skills; not created here.
std::filesystem::path skills_dir();

CommandResult list_user_skills();
CommandResult save_user_skill(const SaveSkillRequest& req);
CommandResult delete_user_skill(const std::string& name);
CommandResult open_skills_dir(DesktopOpener& desktop);

}  // namespace velmir
