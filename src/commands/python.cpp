#include "commands/python.h"

namespace velmir {

// Placeholder until the environment work lands: the plain interpreter on the inherited PATH.
Command python_command() { return Command("python3"); }

}  // namespace velmir
