#pragma once
// Task runs of the agent and the registry of running tasks.
#include <optional>
#include <string>

#include "core/services.h"

namespace velmir {

CommandResult cancel_task(const std::optional<std::string>& session_id);
CommandResult run_task(EventSink& events, const std::string& task, const std::string& project_path,
                       const std::optional<std::string>& session_id);

}  // namespace velmir
