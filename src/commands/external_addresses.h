#pragma once
// Every real external address the client uses, in one place.

namespace velmir {

// The Python project's download page, named in the hints shown when no interpreter is found.
inline constexpr const char* kPythonDownloadUrl = "https://www.python.org/downloads/";

}  // namespace velmir
