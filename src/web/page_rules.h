#pragma once
// What the window's page may reach: plain rules, kept apart from GTK so they can be tested alone.
#include <string_view>

namespace velmir {

inline constexpr std::string_view kAppOrigin = "velmir://app/";

// Whether `uri` is the app's own page: the embedded origin, or the development server when one is set.
bool is_app_uri(std::string_view uri, std::string_view dev_url);

// Whether a link the page opens in a new window goes to the desktop: http(s)://, mailto: or tel:,
// followed by a word character.
bool is_external_link(std::string_view uri);

}  // namespace velmir
