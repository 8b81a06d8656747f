#pragma once
// python_command: the one factory for every Python child (search path, UTF-8 streams, config file).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/process.h"

namespace velmir {

// "python3" with the interpreter search path as PATH, UTF-8 standard streams and VELMIR_CONFIG_FILE when
// the user's configuration file exists. Never fails; the caller adds arguments and wires the streams.
Command python_command();

// python_command running `script` (-c), with the working folder taken off sys.path before the script's
// first line: the client is often started from inside a project, whose json.py would otherwise be
// imported in place of the standard one. The working folder and the environment stay as they are.
Command python_script(std::string_view script);

// pip (python3 -m pip) run the same way, through runpy; the caller adds pip's arguments.
Command python_pip();

// The search path's entries in order: the usual interpreter folders, then the inherited PATH when it is
// not empty. system_root is prefixed to the absolute rows (empty in production); an empty home makes the
// home rows relative names.
std::vector<std::string> python_search_path(std::string_view system_root, const std::filesystem::path& home,
                                            std::string_view inherited_path);

}  // namespace velmir
