#pragma once
// The command bridge: the table of 29 named commands.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.h"
#include "lib/services.h"

namespace velmir {

inline constexpr const char* kAppVersion = "1.8.18";

// Runs or starts the named command and returns true; false (and `answer` unused) when the name is not
// one of the table's. Synchronous commands are answered before this returns; asynchronous ones run as
// one task each and answer later, from a worker thread.
bool dispatch_command(const std::string& name, const nlohmann::json& args, const Answer& answer,
                      const AppState& state, Services& services);

// The names of the table, in no particular order.
std::vector<std::string_view> command_names();

// A command name as the page sends it: the JSON text of a string, so that NUL and lone surrogates
// arrive as escapes instead of ending or bending the name on the way. `valid` is false when the text
// is not a JSON string of valid Unicode (no command has such a name); `name` then holds the text
// between its quotes, for the error answer.
struct CommandName {
  std::string name;
  bool valid = false;
};
CommandName decode_command_name(std::string_view json_text);

// The name for an error text: control characters written as \u escapes, so that the text holds no
// NUL and shows what was sent.
std::string printable_command_name(std::string_view name);

// "Command {} not found": what the shell answers for a name dispatch_command does not handle.
std::string command_not_found(const std::string& name);

}  // namespace velmir
