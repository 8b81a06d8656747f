#pragma once
// Process-wide logging to standard error. VELMIR_LOG filters ("info" when unset; "warn", "debug",
// or directives like "velmir_desktop_lib::commands=debug,warn"); VELMIR_LOG_STYLE picks colour
// ("always", "never", "auto").
#include <spdlog/spdlog.h>

#include <optional>
#include <string>

namespace velmir {

inline constexpr const char* kLibTarget = "velmir_desktop_lib";
inline constexpr const char* kCommandsTarget = "velmir_desktop_lib::commands";

// Installs the loggers once; a second call fails with a text.
std::optional<std::string> init_logging();

// The level a filter text gives a target (exposed for tests).
spdlog::level::level_enum filter_level(const std::string& filter, const std::string& target);

spdlog::logger& lib_log();
spdlog::logger& cmd_log();

}  // namespace velmir
