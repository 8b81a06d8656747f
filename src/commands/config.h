#pragma once
// The agent's configuration file: get_config and set_config.
#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "core/services.h"

namespace velmir {

CommandResult get_config(const AppState& state);
// Reads its 37 arguments itself (argument errors in the command bridge's wording), then saves.
CommandResult set_config(const AppState& state, const nlohmann::json& args);

}  // namespace velmir
