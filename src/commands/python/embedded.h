#pragma once
// Files of scripts/ compiled into the program (Python templates, the default init.md).
#include <string_view>

namespace velmir {

// The embedded file of that name ("task_runner.py"); empty when there is none.
std::string_view embedded_file(std::string_view name);

}  // namespace velmir
