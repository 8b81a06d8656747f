#pragma once
// The command bridge: the table of named commands, the only code that includes commands/.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "core/arg_types.h"
#include "core/command_handler.h"
#include "core/services.h"

namespace velmir {

// Runs or starts the named command and returns true; false (and `answer` unused) when the name is not
// one of the table's. Synchronous commands are answered before this returns; asynchronous ones are
// posted to a worker pool and answer later, from a worker thread.
bool dispatch_command(const std::string& name, const nlohmann::json& args, const Answer& answer, const AppState& state,
                      Services& services);

// The names of the table, in no particular order.
std::vector<std::string_view> command_names();

// A command as the table declares it: its arguments in reading order and the type of its answer.
struct CommandInfo {
  std::string name;
  std::string kind;  // sync (answered at once) or async (answered later)
  std::vector<ArgInfo> args;
  std::string answer;
};
// The table's commands sorted by name.
std::vector<CommandInfo> command_infos();

// A record answers are made of: its fields and their types, in order.
struct AnswerRecord {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
};
const std::vector<AnswerRecord>& answer_records();

// The table as the window's handler; `state` must outlive every call.
CommandHandler command_handler(const AppState& state);

}  // namespace velmir
