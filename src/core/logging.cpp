/*
 * Builds two spdlog loggers, one for the library target and one for its commands target, that
 * write through one shared stderr sink, each at the level a filter text gives its name.
 * init_logging reads that text from VELMIR_LOG and installs the pair once. lib_log and cmd_log
 * return the installed loggers. When either is asked for before init_logging, both slots are
 * filled with a colourless fallback pair whose filter defaults to "warn". filter_level reads
 * comma-separated directives, and the longest matching target name wins over a bare level.
 */
#include "core/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <unistd.h>

#include <atomic>
#include <sstream>

#include "runtime/environment.h"

namespace velmir {
namespace {

// Lower-cases first, so "WARN" and "Warning" both give warn; an unknown word gives nullopt, which
// filter_level takes as a target name when it stands alone and as a reason to skip the directive
// after '='.
std::optional<spdlog::level::level_enum> parse_level(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (text == "trace") return spdlog::level::trace;
  if (text == "debug") return spdlog::level::debug;
  if (text == "info") return spdlog::level::info;
  if (text == "warn" || text == "warning") return spdlog::level::warn;
  if (text == "error") return spdlog::level::err;
  if (text == "off") return spdlog::level::off;
  return std::nullopt;
}

std::shared_ptr<spdlog::logger> make_logger(const char* name, const spdlog::sink_ptr& sink, const std::string& filter) {
  auto logger = std::make_shared<spdlog::logger>(name, sink);
  logger->set_level(filter_level(filter, name));
  // Flushing at trace, the lowest level, writes every record to stderr as soon as it is logged.
  logger->flush_on(spdlog::level::trace);
  return logger;
}

// Each slot stays null until init_logging or the first fallback fills it; lib_log and cmd_log test
// it for null on every call.
std::shared_ptr<spdlog::logger>& lib_ptr() {
  static std::shared_ptr<spdlog::logger> p;
  return p;
}
std::shared_ptr<spdlog::logger>& cmd_ptr() {
  static std::shared_ptr<spdlog::logger> p;
  return p;
}

// Before init_logging (in tests and tools) records still go somewhere sensible.
spdlog::logger& fallback(std::shared_ptr<spdlog::logger>& slot, const char* name) {
  static std::once_flag once;
  // One call_once fills both slots at once, whichever accessor comes first, so `name` is not
  // needed and only the slot is dereferenced.
  std::call_once(once, [] {
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::never);
    sink->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%SZ %l %n] %v", spdlog::pattern_time_type::utc));
    std::string filter = get_environment_variable("VELMIR_LOG").value_or("warn");
    lib_ptr() = make_logger(kLibTarget, sink, filter);
    cmd_ptr() = make_logger(kCommandsTarget, sink, filter);
  });
  (void)name;
  return *slot;
}

}  // namespace

// Example: with "velmir_desktop_lib::commands=debug,warn" the commands target gets debug, while
// "velmir_desktop_lib" does not start with "velmir_desktop_lib::commands::", so it falls back to
// the bare warn.
spdlog::level::level_enum filter_level(const std::string& filter, const std::string& target) {
  if (filter.empty()) return spdlog::level::info;
  std::optional<spdlog::level::level_enum> global;
  size_t best_len = 0;
  std::optional<spdlog::level::level_enum> best;
  std::stringstream ss(filter);
  std::string item;
  while (std::getline(ss, item, ',')) {
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string::npos) {
      if (auto lvl = parse_level(item)) {
        global = lvl;
      } else if (target == item || target.rfind(item + "::", 0) == 0) {
        // A bare target name enables everything for it.
        if (item.size() >= best_len) best_len = item.size(), best = spdlog::level::trace;
      }
      continue;
    }
    std::string name = item.substr(0, eq);
    auto lvl = parse_level(item.substr(eq + 1));
    if (!lvl) continue;
    if ((target == name || target.rfind(name + "::", 0) == 0) && name.size() >= best_len) {
      best_len = name.size();
      best = lvl;
    }
  }
  if (best) return *best;
  if (global) return *global;
  // For example, "other=debug" silences both targets, and so does a filter of only spaces and
  // commas, because it is not empty.
  return spdlog::level::off;  // directives given, none for this target
}

std::optional<std::string> init_logging() {
  static std::atomic<bool> installed{false};
  // exchange marks the call before any work, so a second or concurrent call gets the text and
  // leaves the installed loggers as they are.
  if (installed.exchange(true))
    return std::string("attempted to set a logger after the logging system was already initialized");
  std::string style = get_environment_variable("VELMIR_LOG_STYLE").value_or("auto");
  auto mode = spdlog::color_mode::automatic;
  // Any value other than "always" or "never", "auto" included, keeps automatic colour.
  if (style == "always") mode = spdlog::color_mode::always;
  if (style == "never") mode = spdlog::color_mode::never;
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%SZ %^%-5l%$ %n] %v",
                                                                  spdlog::pattern_time_type::utc));
  std::string filter = get_environment_variable("VELMIR_LOG").value_or("info");
  lib_ptr() = make_logger(kLibTarget, sink, filter);
  cmd_ptr() = make_logger(kCommandsTarget, sink, filter);
  return std::nullopt;
}

spdlog::logger& lib_log() { return lib_ptr() ? *lib_ptr() : fallback(lib_ptr(), kLibTarget); }
spdlog::logger& cmd_log() { return cmd_ptr() ? *cmd_ptr() : fallback(cmd_ptr(), kCommandsTarget); }

}  // namespace velmir
