#pragma once
// The process environment, guarded by one lock: variables are changed only through here, and child
// environments are built under the same lock, so no child sees a half-set variable and no thread calls
// setenv while another spawns.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace velmir {

void set_environment_variable(const std::string& name, const std::string& value);
std::optional<std::string> get_environment_variable(const std::string& name);

// mktime, which reads TZ from the environment, under the same lock: the local time `tm` names as Unix
// seconds, nothing when it cannot be represented.
std::optional<std::time_t> local_time_to_unix(std::tm tm);

// "NAME=value" entries of the current environment, with the given changes applied
// (a value sets, nullopt removes).
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;
std::vector<std::string> environment_block(const EnvironmentChanges& changes);

}  // namespace velmir
