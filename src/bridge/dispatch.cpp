/*
 * Maps each bridge command name to an Entry holding its kind, its argument declarations, its
 * answer type and a body, and dispatch_command runs the entry found for a call. command() builds
 * an Entry from typed Arg declarations: info_of describes each argument for the manifest, and
 * read_arg reads the arguments in order before the body gets their values. Sync entries run in the
 * caller and answer before dispatch_command returns; async and waits entries are posted to one of
 * two pools that answer later. command_infos and answer_records expose the table and the shapes of
 * the answers as a manifest. run_guarded turns any std::exception into an error result, so a call
 * gets an answer even when a body throws.
 */
#include "bridge/dispatch.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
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
#include "core/arg_types.h"
#include "core/version.h"
#include "runtime/worker_pool.h"

namespace velmir {
namespace {

// sync: answered on the main thread. async: pool work that ends on its own (files, signals, starting a
// program it does not wait for). waits: work that waits on a child, the network or the user; it runs
// on a pool of its own, so hanging children never hold back an instant command.
enum class Kind { sync, async, waits };

// What a command body is handed besides its arguments.
struct Ctx {
  // Both members are references, so the state and services must outlive every call made with this
  // Ctx, including calls run later on a pool.
  const AppState& state;
  Services& s;
};

// One row of the table; it is built once and never changed, which lets posted work hold a
// reference to it.
struct Entry {
  // Decides where dispatch_command runs the body; command_infos reports `waits` as "async" too, so
  // the manifest separates only answered-at-once from pool-run.
  Kind kind;
  // Used only to describe the command; reading is done by `run`, so this list and what `run` reads
  // must agree.
  std::vector<ArgInfo> args;
  const char* answer;  // a type of the manifest: "null", "string | null", "SessionRecord[]", …
  // Reads the arguments and calls the body, or returns the first argument's error without calling
  // the body.
  std::function<CommandResult(const Args&, Ctx)> run;
};

// One argument by name; its C++ type says its kind and whether it is required.
template <class T>
struct Arg {
  // The key looked up in the call's arguments and the name shown in the manifest.
  const char* name;
};
// Each helper only fixes T: text is a required string, opt_text an optional one, count a required
// unsigned count and opt_count an optional one.
Arg<std::string> text(const char* name) { return {name}; }
Arg<std::optional<std::string>> opt_text(const char* name) { return {name}; }
Arg<uint64_t> count(const char* name) { return {name}; }
Arg<std::optional<uint64_t>> opt_count(const char* name) { return {name}; }
[[maybe_unused]] Arg<std::optional<bool>> opt_flag(const char* name) { return {name}; }
Arg<SaveSkillRequest> skill_request(const char* name) { return {name}; }

template <class T>
ArgInfo info_of(Arg<T> a) {
  // The kind and whether the argument is required come from the ArgType<T> traits; the last two
  // members stay empty for a plain argument.
  return ArgInfo{a.name, ArgType<T>::kKind, ArgType<T>::kRequired, {}, {}};
}
// A non-template overload, so overload resolution prefers it to the template for a skill request;
// it describes a required record and lists the field names from save_skill_fields().
ArgInfo info_of(Arg<SaveSkillRequest> a) {
  ArgInfo info{a.name, "record", true, "SaveSkillRequest", {}};
  for (const auto& f : save_skill_fields()) info.fields.emplace_back(f.name);
  return info;
}

template <class T>
Result<T> read_arg(const Args& a, Arg<T> d) {
  // ArgType<T>::read does the lookup and the conversion and builds the error text for a missing or
  // mistyped value.
  return ArgType<T>::read(a, d.name);
}
// Two steps: the record must be present (required_record), then parse_save_skill_request checks
// its fields; a parse error is passed through a.wrap with the argument name.
Result<SaveSkillRequest> read_arg(const Args& a, Arg<SaveSkillRequest> d) {
  auto record = a.required_record(d.name, "SaveSkillRequest");
  if (!record) return make_error(record.error());
  auto req = parse_save_skill_request(record.value());
  if (!req) return make_error(a.wrap(d.name, req.error()));
  return req;
}

// A command whose body takes its arguments in the order they are declared (and read: the first that
// fails answers).
template <class F, class... T>
Entry command(Kind kind, const char* answer, F body, Arg<T>... args) {
  // The body and the Arg declarations are captured by value, so the Entry carries its own copies
  // for the life of the static table.
  return Entry{kind, {info_of(args)...}, answer, [body, args...](const Args& a, Ctx c) -> CommandResult {
                 // Holds only the first error; once it is set, no later argument is read.
                 std::optional<std::string> failed;
                 // Returns a default U after an error, so U must be default-constructible; the
                 // values made this way are discarded at the check below. With no arguments the
                 // lambda is never called, hence maybe_unused.
                 [[maybe_unused]] auto one = [&]<class U>(Arg<U> d) -> U {
                   if (failed) return U{};
                   auto r = read_arg(a, d);
                   if (!r) {
                     failed = r.error();
                     return U{};
                   }
                   return std::move(r.value());
                 };
                 // A braced initializer evaluates a pack expansion left to right, which a function
                 // call does not promise. For run_task with both "task" and "projectPath" missing,
                 // the error from "task" is the one returned.
                 std::tuple<T...> values{one(args)...};  // braces: read left to right
                 // The body is never called with defaulted values.
                 if (failed) return make_error(*failed);
                 // The body gets the Ctx first, then the values in declaration order, moved out of
                 // the tuple.
                 return std::apply([&](T&... v) -> CommandResult { return body(c, std::move(v)...); }, values);
               }};
}

// A command that reads a struct of top-level arguments itself, by the declaration it is given.
template <class S, class F>
Entry fields_command(Kind kind, const char* answer, std::span<const Field<S>> fields, F body) {
  // The arguments are described from the field declarations, but the body is handed the call's raw
  // JSON and reads it itself; `run` reads nothing.
  return Entry{kind, describe_fields(fields), answer,
               [body](const Args& a, Ctx c) -> CommandResult { return body(c, a.raw()); }};
}

// One command to a block, as the table reads best.
// clang-format off
const std::unordered_map<std::string_view, Entry>& table() {
  // A function-local static is built once, on first use, with thread-safe initialization. Its
  // string_view keys point at string literals, so they stay valid, and its entries never move
  // after the build.
  static const std::unordered_map<std::string_view, Entry> kTable = {
      {"get_app_version", command(Kind::sync, "string",
          [](Ctx) -> CommandResult { return nlohmann::ordered_json(kAppVersion); })},
      {"get_recent_projects", command(Kind::sync, "Project[]",
          [](Ctx c) { return get_recent_projects(c.state); })},
      {"add_recent_project", command(Kind::sync, "null",
          [](Ctx c, const std::string& path, const std::string& name) { return add_recent_project(c.state, path, name); },
          text("path"), text("name"))},
      {"remove_recent_project", command(Kind::sync, "null",
          [](Ctx c, const std::string& path) { return remove_recent_project(c.state, path); },
          text("path"))},
      {"open_project_dialog", command(Kind::waits, "string | null",
          [](Ctx c) { return open_project_dialog(c.s.picker); })},
      {"reveal_in_finder", command(Kind::async, "null",
          [](Ctx c, const std::string& path) { return reveal_in_finder(c.s.desktop, path); },
          text("path"))},
      {"open_url", command(Kind::async, "null",
          [](Ctx c, const std::string& url) { return open_url(c.s.desktop, url); },
          text("url"))},
      {"check_environment", command(Kind::waits, "EnvironmentStatus",
          [](Ctx) { return check_environment(); })},
      {"quick_check_environment", command(Kind::waits, "EnvironmentStatus",
          [](Ctx) { return quick_check_environment(); })},
      {"install_dependencies", command(Kind::waits, "null",
          [](Ctx c) { return install_dependencies(c.s.events); })},
      {"get_config", command(Kind::sync, "ConfigView",
          [](Ctx c) { return get_config(c.state); })},
      {"set_config", fields_command(Kind::sync, "null", set_config_args(),
          [](Ctx c, const nlohmann::json& raw) { return set_config(c.state, raw); })},
      {"validate_api_key", command(Kind::waits, "ApiKeyCheck",
          [](Ctx, const std::string& api_key, const std::string& model, const std::optional<std::string>& base_url) {
            return validate_api_key(api_key, model, base_url);
          },
          text("apiKey"), text("model"), opt_text("baseUrl"))},
      {"check_for_updates", command(Kind::waits, "UpdateInfo | null",
          [](Ctx) { return check_for_updates(); })},
      {"download_update", command(Kind::waits, "string",
          [](Ctx c, const std::string& version, const std::string& url) { return download_update(c.s.events, version, url); },
          text("version"), text("url"))},
      {"install_update", command(Kind::async, "null",
          [](Ctx c, const std::string& path) { return install_update(c.s.desktop, path); },
          text("path"))},
      {"cancel_task", command(Kind::sync, "null",
          [](Ctx, const std::optional<std::string>& session_id) { return cancel_task(session_id); },
          opt_text("sessionId"))},
      {"run_task", command(Kind::waits, "string",
          [](Ctx c, const std::string& task, const std::string& project_path, const std::optional<std::string>& session_id) {
            return run_task(c.s.events, task, project_path, session_id);
          },
          text("task"), text("projectPath"), opt_text("sessionId"))},
      {"create_session", command(Kind::waits, "SessionRecord",
          [](Ctx, const std::string& project_path, const std::string& task) { return create_session(project_path, task); },
          text("projectPath"), text("task"))},
      {"get_session_list", command(Kind::async, "SessionRecord[]",
          [](Ctx, const std::string& project_path) { return get_session_list(project_path); },
          text("projectPath"))},
      {"get_session_messages", command(Kind::async, "MessagePage",
          [](Ctx, const std::string& project_path, const std::string& session_id, std::optional<uint64_t> offset,
             std::optional<uint64_t> limit, std::optional<uint64_t> text_limit) {
            return get_session_messages(project_path, session_id, offset, limit, text_limit);
          },
          text("projectPath"), text("sessionId"), opt_count("offset"), opt_count("limit"), opt_count("textLimit"))},
      {"get_session_text", command(Kind::async, "TextPiece",
          [](Ctx, const std::string& project_path, const std::string& session_id, uint64_t from, uint64_t to,
             const std::string& stamp) { return get_session_text(project_path, session_id, from, to, stamp); },
          text("projectPath"), text("sessionId"), count("from"), count("to"), text("stamp"))},
      {"get_current_session_id", command(Kind::sync, "string | null",
          [](Ctx, const std::string& project_path) { return get_current_session_id(project_path); },
          text("projectPath"))},
      {"list_jobs", command(Kind::async, "JobRecord[]",
          [](Ctx, const std::string& project_path) { return list_jobs(project_path); },
          text("projectPath"))},
      {"read_job_log", command(Kind::async, "string",
          [](Ctx, const std::string& project_path, const std::string& job_id) { return read_job_log(project_path, job_id); },
          text("projectPath"), text("jobId"))},
      {"kill_job", command(Kind::async, "string | KillConfirmation",
          [](Ctx, const std::string& project_path, const std::string& job_id, const std::optional<std::string>& confirmed) {
            return kill_job(project_path, job_id, confirmed);
          },
          text("projectPath"), text("jobId"), opt_text("confirmed"))},
      {"list_user_skills", command(Kind::async, "SkillInfo[]",
          [](Ctx) { return list_user_skills(); })},
      {"save_user_skill", command(Kind::async, "null",
          [](Ctx, const SaveSkillRequest& req) { return save_user_skill(req); },
          skill_request("req"))},
      {"delete_user_skill", command(Kind::async, "null",
          [](Ctx, const std::string& name) { return delete_user_skill(name); },
          text("name"))},
      {"open_skills_dir", command(Kind::async, "null",
          [](Ctx c) { return open_skills_dir(c.s.desktop); })},
  };
  return kTable;
}

// The records the answers are made of, by name; a field whose name ends in "?" may be missing, and a
// record with a "..." member may hold members not listed.
const std::vector<AnswerRecord>& records() {
  // Each record is a name and its member list of name and type text, which the answer types of the
  // table refer to, for example "SessionRecord[]".
  static const std::vector<AnswerRecord> kRecords = {
      {"ApiKeyCheck", {{"valid", "boolean"}, {"error?", "string"}}},
      {"ConfigAgent", {{"maxReactIterations", "number"}, {"maxSubAgentIterations", "number"}}},
      {"ConfigContext", {{"compactTriggerTokens", "number"}, {"maxContextLength", "number"},
                         {"compactProtectFirstRounds", "number"}, {"compactProtectUserRounds", "number"},
                         {"compactKeepRounds", "number"}, {"windowRatio", "number | null"},
                         {"headroomTokens", "number"}, {"retainRatio", "number | null"},
                         {"retainTokens", "number | null"}, {"summaryMode", "string"},
                         {"summaryMinShadowTokens", "number"}}},
      {"ConfigModel", {{"name", "string"}, {"apiKey", "string"}, {"baseUrl", "string"},
                       {"temperature", "number | null"}, {"maxTokens", "number"}, {"gateway", "string"},
                       {"multimodal", "boolean"}, {"defaultModel", "string"}, {"models", "ModelEntry[]"}}},
      {"ConfigMultimodal", {{"name", "string"}, {"apiKey", "string"}, {"baseUrl", "string"}, {"gateway", "string"},
                            {"enabled", "boolean"}, {"defaultModel", "string"}, {"models", "ModelEntry[]"}}},
      {"ConfigSafety", {{"dangerousCommandAction", "string"}, {"restrictToProject", "boolean"}}},
      {"ConfigTools", {{"shellCommandTimeout", "number"}, {"maxRetries", "number"}, {"enableWebSearch", "boolean"},
                       {"searchApiUrl", "string"}, {"searchApiKey", "string"}, {"enableFallbackScrape", "boolean"},
                       {"toolProfile", "string"}}},
      {"ConfigView", {{"model", "ConfigModel"}, {"multimodal", "ConfigMultimodal"}, {"agent", "ConfigAgent"},
                      {"context", "ConfigContext"}, {"safety", "ConfigSafety"}, {"tools", "ConfigTools"},
                      {"language", "string"}}},
      {"EnvironmentStatus", {{"python_ok", "boolean"}, {"python_version", "string"}, {"python_version_ok", "boolean"},
                             {"velmir_ok", "boolean"}, {"deps_ok", "boolean"}, {"pip_available", "boolean"},
                             {"install_hint", "string"}}},
      // A job file as the agent wrote it, with what the listing adds.
      {"JobRecord", {{"job_id?", "string | number"}, {"process_id?", "string | number"}, {"pid?", "number"},
                     {"status?", "string"}, {"command?", "string"}, {"log_path?", "string"},
                     {"started_at?", "string | number"}, {"finished_at?", "string | number"},
                     {"stopped_at?", "string | number"}, {"cancel_requested?", "boolean"}, {"...", "unknown"}}},
      // A live process kill_job cannot prove is a run's, as /proc shows it; `token` comes back as `confirmed`.
      {"JobKillConfirm", {{"jobId", "string"}, {"pid", "number"}, {"command", "string"}, {"user", "string"},
                          {"startedAt", "number"}, {"token", "string"}}},
      {"KillConfirmation", {{"confirm", "JobKillConfirm"}}},
      // The messages as the agent stored them, whatever each holds.
      // With a text limit: the strings cut short, each with where its rest lies (get_session_text).
      {"MessagePage", {{"messages", "unknown[]"}, {"total", "number"}, {"offset?", "number | null"},
                       {"limit?", "number | null"}, {"cut?", "TextCut[]"}}},
      {"ModelEntry", {{"key", "string"}, {"name", "string"}, {"apiKey", "string"}, {"baseUrl", "string"},
                      {"gateway", "string"}, {"contextWindow?", "number | null"}, {"maxOutputTokens?", "number | null"}}},
      {"Project", {{"path", "string"}, {"name", "string"}}},
      {"SessionRecord", {{"sessionId", "string"}, {"title", "string"}, {"createdAt", "string"},
                         {"lastActivity", "string"}, {"status", "string"}, {"cacheHitRate", "number"},
                         {"totalCost", "number"}, {"lastContextTokens", "number"}, {"calls", "number"}}},
      {"SkillInfo", {{"name", "string"}, {"description", "string"}, {"parameters", "string"}, {"examples", "string"},
                     {"api_url", "string"}, {"api_key", "string"}}},
      {"TextCut", {{"message", "number"}, {"path", "unknown[]"}, {"from", "number"}, {"to", "number"},
                   {"stamp", "string"}}},
      {"TextPiece", {{"next", "number"}, {"text", "string"}}},
      {"UpdateInfo", {{"version", "string"}, {"download_url", "string"}, {"notes", "string"}, {"pub_date", "string"}}},
  };
  return kRecords;
}
// clang-format on

// Exceptions never cross the command bridge: an unexpected one becomes the call's error text.
CommandResult run_guarded(const Entry& entry, const std::string& name, const nlohmann::json& args,
                          const AppState& state, Services& services) {
  // Args is built inside the try, so an exception from its constructor also becomes an error
  // result.
  try {
    Args a(name, args);
    return entry.run(a, Ctx{state, services});
  } catch (const std::exception& e) {
    // Only exceptions derived from std::exception are caught here; the text gets an "internal
    // error: " prefix.
    return make_error(std::string("internal error: ") + e.what());
  }
}

}  // namespace

// The order follows the unordered_map's iteration, so it is unspecified.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& [name, entry] : table()) names.push_back(name);
  return names;
}

std::vector<CommandInfo> command_infos() {
  std::vector<CommandInfo> out;
  // The Kind is reduced to two words here: waits commands are listed as "async".
  for (const auto& [name, entry] : table())
    out.push_back(
        CommandInfo{std::string(name), entry.kind == Kind::sync ? "sync" : "async", entry.args, entry.answer});
  // Sorting by name gives the manifest a fixed order whatever the hash order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

const std::vector<AnswerRecord>& answer_records() { return records(); }

bool dispatch_command(const std::string& name, const nlohmann::json& args, const Answer& answer, const AppState& state,
                      Services& services) {
  const auto& t = table();
  // The key type is string_view, so the lookup views the caller's string without copying it.
  auto it = t.find(std::string_view(name));
  // An unknown name returns false and never calls `answer`, which leaves the reply to the caller.
  if (it == t.end()) return false;
  const Entry& entry = it->second;
  // A sync command's answer is given on this thread before the function returns.
  if (entry.kind == Kind::sync) {
    answer(run_guarded(entry, name, args, state, services));
    return true;
  }
  // The name, the arguments and the answer are copied, because the pool may run this after the
  // caller's objects are gone. The entry is a reference into the static table, while state and
  // services are references that must outlive the work.
  auto work = [&entry, name, args, answer, &state, &services] {
    answer(run_guarded(entry, name, args, state, services));
  };
  // Waits commands go to their own pool, so a command blocked on a child or the network does not
  // delay the async ones.
  auto started = entry.kind == Kind::waits ? post_waiting_work(std::move(work)) : post_work(std::move(work));
  // When the pool does not take the work, the answer is given here with the pool's error, so the
  // call still gets a reply.
  if (!started) answer(make_error(started.error()));
  // True means only that the name was known, not that the command succeeded or has finished.
  return true;
}

CommandHandler command_handler(const AppState& state) {
  // The AppState is captured by reference, so it must outlive the returned handler and every
  // command it starts.
  return [&state](const std::string& name, const nlohmann::json& args, const Answer& answer, Services& services) {
    return dispatch_command(name, args, answer, state, services);
  };
}

}  // namespace velmir
