#pragma once
// The agent's sessions: creation, list, messages, current session.
#include <cstdint>
#include <optional>
#include <string>

#include "core/services.h"

namespace velmir {

CommandResult create_session(const std::string& project_path, const std::string& task);
CommandResult get_session_list(const std::string& project_path);
CommandResult get_session_messages(const std::string& project_path, const std::string& session_id,
                                   std::optional<uint64_t> offset, std::optional<uint64_t> limit);
CommandResult get_current_session_id(const std::string& project_path);

}  // namespace velmir
