// Version texts from `python3 --version` and from the package index.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/semver.h"
#include "commands/environment.h"

// The flag must agree exactly with 3.10 or newer: 3.9 must be refused, while 3.10 and 4.0 must be
// accepted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto py = velmir::parse_python_version(text);
  if (py.accepted != (py.major > 3 || (py.major == 3 && py.minor >= 10))) std::abort();
  auto v = velmir::parse_semver(text);
  // Whatever parse_semver makes of arbitrary text, its three numbers printed as
  // "major.minor.patch" must parse back to an equal value.
  const std::string printed = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (velmir::parse_semver(printed) != v) std::abort();
  return 0;
}
