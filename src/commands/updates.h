#pragma once
// The client's self-update: version check, download, install.
#include <string>

#include "core/services.h"

namespace velmir {

CommandResult check_for_updates();
CommandResult download_update(EventSink& events, const std::string& version, const std::string& url);
CommandResult install_update(DesktopOpener& desktop, const std::string& path);

}  // namespace velmir
