#pragma once
// The texts a Python child's failures are reported with.
#include <string>

namespace velmir {

inline constexpr const char* kMinPythonVersion = "3.10";

// A task run's child could not be started because python3 does not exist (five lines).
std::string python_not_found_for_task();
// A session child could not be started because python3 does not exist (three lines).
std::string python_not_found_for_session();
// A shell reported on standard error that python was not found (seven lines).
std::string python_not_found_in_shell();
// A Python module of the agent is missing.
std::string missing_deps_message();
// Any other start failure: "启动 Python 失败: {}".
std::string python_start_failed(const std::string& system_text);

}  // namespace velmir
