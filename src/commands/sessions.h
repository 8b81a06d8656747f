#pragma once
// The agent's sessions: creation, list, messages, current session.
#include <cstdint>
#include <optional>
#include <string>

#include "core/services.h"

namespace velmir {

CommandResult create_session(const std::string& project_path, const std::string& task);
CommandResult get_session_list(const std::string& project_path);
// With text_limit, strings longer than it are cut and listed (`cut`), their rest read by get_session_text.
CommandResult get_session_messages(const std::string& project_path, const std::string& session_id,
                                   std::optional<uint64_t> offset, std::optional<uint64_t> limit,
                                   std::optional<uint64_t> text_limit = std::nullopt);
// A piece of a cut string's rest, from the file byte `from` toward `to` (its closing quote):
// {"next": where the following piece starts, "text": the piece}. An error when the file is no longer
// the version `stamp` names, or the bytes are not a string's text.
CommandResult get_session_text(const std::string& project_path, const std::string& session_id, uint64_t from,
                               uint64_t to, const std::string& stamp);
CommandResult get_current_session_id(const std::string& project_path);

}  // namespace velmir
