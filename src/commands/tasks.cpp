#include "commands/tasks.h"

#include "commands/not_available.h"

namespace velmir {

CommandResult cancel_task(const std::optional<std::string>&) { return not_available("cancel_task"); }
CommandResult run_task(EventSink&, const std::string&, const std::string&, const std::optional<std::string>&) {
  return not_available("run_task");
}

}  // namespace velmir
