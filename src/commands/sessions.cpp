#include "commands/sessions.h"

#include "commands/not_available.h"

namespace velmir {

CommandResult create_session(const std::string&, const std::string&) { return not_available("create_session"); }
CommandResult get_session_list(const std::string&) { return not_available("get_session_list"); }
CommandResult get_session_messages(const std::string&, const std::string&, std::optional<uint64_t>,
                                   std::optional<uint64_t>) {
  return not_available("get_session_messages");
}
CommandResult get_current_session_id(const std::string&) { return not_available("get_current_session_id"); }

}  // namespace velmir
