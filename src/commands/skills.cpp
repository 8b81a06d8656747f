#include "commands/skills.h"

#include "commands/not_available.h"
#include "lib/args.h"

namespace velmir {

Result<SaveSkillRequest> parse_save_skill_request(const nlohmann::json& req) {
  SaveSkillRequest r;
  const std::pair<const char*, std::string*> fields[] = {{"name", &r.name},         {"description", &r.description},
                                                         {"parameters", &r.parameters}, {"examples", &r.examples},
                                                         {"apiUrl", &r.api_url},     {"apiKey", &r.api_key}};
  for (auto [key, slot] : fields) {
    auto v = record_text_field(req, key);
    if (!v) return make_error(v.error());
    *slot = std::move(v.value());
  }
  return r;
}

CommandResult list_user_skills() { return not_available("list_user_skills"); }
CommandResult save_user_skill(const SaveSkillRequest&) { return not_available("save_user_skill"); }
CommandResult delete_user_skill(const std::string&) { return not_available("delete_user_skill"); }
CommandResult open_skills_dir(DesktopOpener&) { return not_available("open_skills_dir"); }

}  // namespace velmir
