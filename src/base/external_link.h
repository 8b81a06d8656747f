#pragma once
// The one rule for what the client hands to the desktop as a link: the window's new-window links and
// the open_url command both go through it.
#include <string_view>

namespace velmir {

// http(s)://, mailto: or tel:, in lower case, followed by a word character. Anything else (file:,
// smb:, ssh:, javascript:, the app's own scheme) is not an external link.
bool is_external_link(std::string_view uri);

}  // namespace velmir
