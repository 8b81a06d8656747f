#include "bridge/dispatch.h"

#include <string_view>
#include <unordered_map>

#include "commands/config.h"
#include "commands/environment.h"
#include "commands/jobs.h"
#include "commands/projects.h"
#include "commands/sessions.h"
#include "commands/shell.h"
#include "commands/skills.h"
#include "commands/tasks.h"
#include "commands/updates.h"
#include "core/args.h"
#include "core/version.h"
#include "runtime/worker_pool.h"

namespace velmir {
namespace {

// sync: answered on the main thread. async: pool work that ends on its own (files, signals, starting a
// program it does not wait for). waits: work that waits on a child, the network or the user; it runs
// on a pool of its own, so hanging children never hold back an instant command.
enum class Kind { sync, async, waits };

struct Entry {
  Kind kind;
  CommandResult (*run)(const Args& a, const AppState& state, Services& s);
};

// One command to a block, as the table reads best.
// clang-format off
const std::unordered_map<std::string_view, Entry>& table() {
  static const std::unordered_map<std::string_view, Entry> kTable = {
      {"get_app_version", {Kind::sync, [](const Args&, const AppState&, Services&) -> CommandResult {
                             return nlohmann::ordered_json(kAppVersion);
                           }}},
      {"get_recent_projects",
       {Kind::sync, [](const Args&, const AppState& st, Services&) { return get_recent_projects(st); }}},
      {"add_recent_project", {Kind::sync, [](const Args& a, const AppState& st, Services&) -> CommandResult {
                                READ_ARG(path, a.required_text("path"));
                                READ_ARG(name, a.required_text("name"));
                                return add_recent_project(st, path, name);
                              }}},
      {"remove_recent_project", {Kind::sync, [](const Args& a, const AppState& st, Services&) -> CommandResult {
                                   READ_ARG(path, a.required_text("path"));
                                   return remove_recent_project(st, path);
                                 }}},
      {"open_project_dialog",
       {Kind::waits, [](const Args&, const AppState&, Services& s) { return open_project_dialog(s.picker); }}},
      {"reveal_in_finder", {Kind::async, [](const Args& a, const AppState&, Services& s) -> CommandResult {
                              READ_ARG(path, a.required_text("path"));
                              return reveal_in_finder(s.desktop, path);
                            }}},
      {"open_url", {Kind::async, [](const Args& a, const AppState&, Services& s) -> CommandResult {
                      READ_ARG(url, a.required_text("url"));
                      return open_url(s.desktop, url);
                    }}},
      {"check_environment", {Kind::waits, [](const Args&, const AppState&, Services&) { return check_environment(); }}},
      {"quick_check_environment",
       {Kind::waits, [](const Args&, const AppState&, Services&) { return quick_check_environment(); }}},
      {"install_dependencies",
       {Kind::waits, [](const Args&, const AppState&, Services& s) { return install_dependencies(s.events); }}},
      {"get_config", {Kind::sync, [](const Args&, const AppState& st, Services&) { return get_config(st); }}},
      {"set_config", {Kind::sync, [](const Args& a, const AppState& st, Services&) {
                        return set_config(st, a.raw());
                      }}},
      {"validate_api_key", {Kind::waits, [](const Args& a, const AppState&, Services&) -> CommandResult {
                              READ_ARG(api_key, a.required_text("apiKey"));
                              READ_ARG(model, a.required_text("model"));
                              READ_ARG(base_url, a.optional_text("baseUrl"));
                              return validate_api_key(api_key, model, base_url);
                            }}},
      {"check_for_updates", {Kind::waits, [](const Args&, const AppState&, Services&) { return check_for_updates(); }}},
      {"download_update", {Kind::waits, [](const Args& a, const AppState&, Services& s) -> CommandResult {
                             READ_ARG(version, a.required_text("version"));
                             READ_ARG(url, a.required_text("url"));
                             return download_update(s.events, version, url);
                           }}},
      {"install_update", {Kind::async, [](const Args& a, const AppState&, Services& s) -> CommandResult {
                            READ_ARG(path, a.required_text("path"));
                            return install_update(s.desktop, path);
                          }}},
      {"cancel_task", {Kind::sync, [](const Args& a, const AppState&, Services&) -> CommandResult {
                         READ_ARG(session_id, a.optional_text("sessionId"));
                         return cancel_task(session_id);
                       }}},
      {"run_task", {Kind::waits, [](const Args& a, const AppState&, Services& s) -> CommandResult {
                      READ_ARG(task, a.required_text("task"));
                      READ_ARG(project_path, a.required_text("projectPath"));
                      READ_ARG(session_id, a.optional_text("sessionId"));
                      return run_task(s.events, task, project_path, session_id);
                    }}},
      {"create_session", {Kind::waits, [](const Args& a, const AppState&, Services&) -> CommandResult {
                            READ_ARG(project_path, a.required_text("projectPath"));
                            READ_ARG(task, a.required_text("task"));
                            return create_session(project_path, task);
                          }}},
      {"get_session_list", {Kind::async, [](const Args& a, const AppState&, Services&) -> CommandResult {
                              READ_ARG(project_path, a.required_text("projectPath"));
                              return get_session_list(project_path);
                            }}},
      {"get_session_messages", {Kind::async, [](const Args& a, const AppState&, Services&) -> CommandResult {
                                  READ_ARG(project_path, a.required_text("projectPath"));
                                  READ_ARG(session_id, a.required_text("sessionId"));
                                  READ_ARG(offset, a.optional_count("offset"));
                                  READ_ARG(limit, a.optional_count("limit"));
                                  READ_ARG(text_limit, a.optional_count("textLimit"));
                                  return get_session_messages(project_path, session_id, offset, limit, text_limit);
                                }}},
      {"get_session_text", {Kind::async, [](const Args& a, const AppState&, Services&) -> CommandResult {
                              READ_ARG(project_path, a.required_text("projectPath"));
                              READ_ARG(session_id, a.required_text("sessionId"));
                              READ_ARG(from, a.required_count("from"));
                              READ_ARG(to, a.required_count("to"));
                              READ_ARG(stamp, a.required_text("stamp"));
                              return get_session_text(project_path, session_id, from, to, stamp);
                            }}},
      {"get_current_session_id", {Kind::sync, [](const Args& a, const AppState&, Services&) -> CommandResult {
                                    READ_ARG(project_path, a.required_text("projectPath"));
                                    return get_current_session_id(project_path);
                                  }}},
      {"list_jobs", {Kind::async, [](const Args& a, const AppState&, Services&) -> CommandResult {
                       READ_ARG(project_path, a.required_text("projectPath"));
                       return list_jobs(project_path);
                     }}},
      {"read_job_log", {Kind::async, [](const Args& a, const AppState&, Services&) -> CommandResult {
                          READ_ARG(project_path, a.required_text("projectPath"));
                          READ_ARG(job_id, a.required_text("jobId"));
                          return read_job_log(project_path, job_id);
                        }}},
      {"kill_job", {Kind::async, [](const Args& a, const AppState&, Services&) -> CommandResult {
                      READ_ARG(project_path, a.required_text("projectPath"));
                      READ_ARG(job_id, a.required_text("jobId"));
                      return kill_job(project_path, job_id);
                    }}},
      {"list_user_skills", {Kind::async, [](const Args&, const AppState&, Services&) { return list_user_skills(); }}},
      {"save_user_skill", {Kind::async, [](const Args& a, const AppState&, Services&) -> CommandResult {
                             READ_ARG(record, a.required_record("req", "SaveSkillRequest"));
                             auto req = parse_save_skill_request(record);
                             if (!req) return make_error(a.wrap("req", req.error()));
                             return save_user_skill(req.value());
                           }}},
      {"delete_user_skill", {Kind::async, [](const Args& a, const AppState&, Services&) -> CommandResult {
                               READ_ARG(name, a.required_text("name"));
                               return delete_user_skill(name);
                             }}},
      {"open_skills_dir", {Kind::async, [](const Args&, const AppState&, Services& s) { return open_skills_dir(s.desktop); }}},
  };
  return kTable;
}
// clang-format on

// Exceptions never cross the command bridge: an unexpected one becomes the call's error text.
CommandResult run_guarded(const Entry& entry, const std::string& name, const nlohmann::json& args,
                          const AppState& state, Services& services) {
  try {
    Args a(name, args);
    return entry.run(a, state, services);
  } catch (const std::exception& e) {
    return make_error(std::string("internal error: ") + e.what());
  }
}

}  // namespace

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& [name, entry] : table()) names.push_back(name);
  return names;
}

bool dispatch_command(const std::string& name, const nlohmann::json& args, const Answer& answer, const AppState& state,
                      Services& services) {
  const auto& t = table();
  auto it = t.find(std::string_view(name));
  if (it == t.end()) return false;
  const Entry& entry = it->second;
  if (entry.kind == Kind::sync) {
    answer(run_guarded(entry, name, args, state, services));
    return true;
  }
  auto work = [&entry, name, args, answer, &state, &services] {
    answer(run_guarded(entry, name, args, state, services));
  };
  auto started = entry.kind == Kind::waits ? post_waiting_work(std::move(work)) : post_work(std::move(work));
  if (!started) answer(make_error(started.error()));
  return true;
}

CommandHandler command_handler(const AppState& state) {
  return [&state](const std::string& name, const nlohmann::json& args, const Answer& answer, Services& services) {
    return dispatch_command(name, args, answer, state, services);
  };
}

}  // namespace velmir
