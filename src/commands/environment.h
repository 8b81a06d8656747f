#pragma once
// Environment checks, dependency installation and API key validation.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/services.h"

namespace velmir {

CommandResult check_environment();
CommandResult quick_check_environment();
CommandResult install_dependencies(EventSink& events);
CommandResult validate_api_key(const std::string& api_key, const std::string& model,
                               const std::optional<std::string>& base_url);

struct EnvironmentStatus {
  bool python_ok = false;
  std::string python_version;
  bool python_version_ok = false;
  bool velmir_ok = false;
  bool deps_ok = false;
  bool pip_available = false;
  std::string install_hint;
};

struct PythonProbe {
  bool found = false;
  std::string version;
};

struct PythonVersion {
  bool accepted = false;
  uint32_t major = 0, minor = 0, patch = 0;
};

PythonProbe python_version_probe();
PythonVersion parse_python_version(std::string_view text);
// The full check: version, pip, agent import, dependency import, hint.
EnvironmentStatus run_environment_checks();
// The hint for the first problem found; pip_checked is false for the quick check.
std::string install_hint(const PythonProbe& probe, bool version_ok, bool pip_checked, bool pip_ok);
nlohmann::ordered_json environment_status_json(const EnvironmentStatus& status);

// The ValidationResult for the key check script's standard output: its first verdict line decides.
nlohmann::ordered_json validation_result(std::string_view script_output);

// install_dependencies with the address of the second attempt's index given (tests use a local one).
CommandResult install_dependencies_via(EventSink& events, std::string_view mirror_index);

}  // namespace velmir
