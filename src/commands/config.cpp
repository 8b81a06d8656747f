#include "commands/config.h"

#include "commands/not_available.h"

namespace velmir {

CommandResult get_config(const AppState&) { return not_available("get_config"); }
CommandResult set_config(const AppState&, const nlohmann::json&) { return not_available("set_config"); }

}  // namespace velmir
