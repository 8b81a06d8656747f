#include "commands/updates.h"

#include "commands/not_available.h"

namespace velmir {

CommandResult check_for_updates() { return not_available("check_for_updates"); }
CommandResult download_update(EventSink&, const std::string&, const std::string&) {
  return not_available("download_update");
}
CommandResult install_update(DesktopOpener&, const std::string&) { return not_available("install_update"); }

}  // namespace velmir
