#pragma once
// python_command: the one factory for every Python child (search path, UTF-8 streams, config file).
#include "runtime/process.h"

namespace velmir {

Command python_command();

}  // namespace velmir
