#pragma once
// What the window passes each call from the page to: a function, so that the platform never sees the
// table of commands (the command bridge, bridge/, builds one from it).
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "core/services.h"

namespace velmir {

// Runs or starts the named command and returns true; false (and `answer` unused) when no command has
// that name. `answer` is called exactly once, maybe later and from another thread.
using CommandHandler =
    std::function<bool(const std::string& name, const nlohmann::json& args, const Answer& answer, Services& services)>;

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

// "Command {} not found": the answer for a name the handler does not know.
std::string command_not_found(const std::string& name);

}  // namespace velmir
