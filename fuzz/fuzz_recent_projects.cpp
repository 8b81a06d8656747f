// The recent-projects reader; whatever it accepts is written and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands/projects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto list = velmir::parse_projects(text);
  if (!list) return 0;
  auto again = velmir::parse_projects(velmir::render_projects(list.value()));
  if (!again || again.value() != list.value()) std::abort();
  return 0;
}
