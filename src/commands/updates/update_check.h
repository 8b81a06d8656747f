#pragma once
// The update check against the package index, and the names the disk image is published under.
#include <string>
#include <string_view>

#include "core/services.h"

namespace velmir {

// "Velmir_<version>_aarch64.dmg", the version as given.
std::string update_file_name(std::string_view version);

// The disk image's address on the maker's download site.
std::string update_download_url(std::string_view version);

// check_for_updates against the package index at index_base (scheme and host, no trailing "/"):
// an UpdateInfo when the newest published version is newer than the client's, else null.
CommandResult check_for_updates_at(std::string_view index_base);

}  // namespace velmir
