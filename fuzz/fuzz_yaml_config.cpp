// get_config's reading of the agent's YAML: any text either fails cleanly or gives a view; whatever
// parses is written so that it reads back to the same tree and the same view.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands/config_view.h"
#include "commands/yaml_tree.h"
#include "lib/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto tree = velmir::parse_yaml(text);
  if (!tree) return 0;
  const std::string view = velmir::dump_json(velmir::config_view_from_tree(tree.value()));
  auto written = velmir::write_yaml(tree.value());
  if (!written) return 0;  // a tree the writer declines (reported as an error, never a crash)
  auto again = velmir::parse_yaml(written.value());
  if (!again) std::abort();
  auto rewritten = velmir::write_yaml(again.value());
  if (!rewritten || rewritten.value() != written.value()) std::abort();
  if (velmir::dump_json(velmir::config_view_from_tree(again.value())) != view) std::abort();
  return 0;
}
