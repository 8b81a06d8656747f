#pragma once
// The shell's small desktop commands: folder picker, reveal a file, open a URL.
#include <string>

#include "core/services.h"

namespace velmir {

CommandResult open_project_dialog(FolderPicker& picker);
CommandResult reveal_in_finder(DesktopOpener& desktop, const std::string& path);
CommandResult open_url(DesktopOpener& desktop, const std::string& url);

}  // namespace velmir
