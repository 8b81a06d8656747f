#pragma once
#include <string>

#include "lib/services.h"

namespace velmir {

// The answer of a command whose body is not built yet.
inline CommandResult not_available(const std::string& name) {
  return make_error("Command " + name + " is not available yet");
}

}  // namespace velmir
