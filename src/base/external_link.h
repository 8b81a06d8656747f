#pragma once
// The one rule for what the client hands to the desktop as a link: the window's new-window links and
// the open_url command both go through it.
#include <optional>
#include <string>
#include <string_view>

namespace velmir {

// http(s)://, mailto: or tel:, in lower case, followed by a word character. Anything else (file:,
// smb:, ssh:, javascript:, the app's own scheme) is not an external link.
bool is_external_link(std::string_view uri);

// What the desktop is handed for a link: nothing when it is not an external link, and a mailto: link
// with only its to, cc, bcc, subject and body fields (names compared percent-decoded, in any case) and
// no fragment. Mail programs honour other fields such as attach=, which would attach the user's files.
std::optional<std::string> link_for_desktop(std::string_view uri);

}  // namespace velmir
