#include "commands/environment.h"

#include "commands/not_available.h"

namespace velmir {

CommandResult check_environment() { return not_available("check_environment"); }
CommandResult quick_check_environment() { return not_available("quick_check_environment"); }
CommandResult install_dependencies(EventSink&) { return not_available("install_dependencies"); }
CommandResult validate_api_key(const std::string&, const std::string&, const std::optional<std::string>&) {
  return not_available("validate_api_key");
}

}  // namespace velmir
