#pragma once
// The client's own version: answered by get_app_version, shown in the page and compared by the update check.

namespace velmir {

inline constexpr const char* kAppVersion = "1.8.18";

}  // namespace velmir
