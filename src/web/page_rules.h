#pragma once
// What the window's page may reach: plain rules, kept apart from GTK so they can be tested alone.
#include <string_view>

#include "base/external_link.h"

namespace velmir {

inline constexpr std::string_view kAppOrigin = "velmir://app/";

// Whether `uri` is the app's own page: the embedded origin, or the development server when one is set.
bool is_app_uri(std::string_view uri, std::string_view dev_url);

}  // namespace velmir
