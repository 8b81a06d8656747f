#pragma once
// Environment checks, dependency installation and API key validation.
#include <optional>
#include <string>

#include "lib/services.h"

namespace velmir {

CommandResult check_environment();
CommandResult quick_check_environment();
CommandResult install_dependencies(EventSink& events);
CommandResult validate_api_key(const std::string& api_key, const std::string& model,
                               const std::optional<std::string>& base_url);

}  // namespace velmir
