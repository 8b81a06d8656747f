// set_config over any existing file and any arguments, followed by get_config: a save either answers an
// error and leaves the file as it was, or writes a file that reads back with the saved key and model.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/yaml_tree.h"
#include "commands/config.h"
#include "core/app_state.h"
#include "core/logging.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

fs::path folder() {
  static const fs::path dir = fuzz::work_folder("config");
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmir::cmd_log().set_level(spdlog::level::off);
  // No agent sources: get_config reads only the file under test.
  ::setenv("HOME", folder().c_str(), 1);
  return 0;
}

// The input is "<YAML file>\0<JSON arguments>"; without a usable second part the arguments are a fixed
// save whose texts come from the first part.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  const std::string yaml = input.substr(0, cut);
  nlohmann::json args = cut == std::string::npos ? nlohmann::json()
                                                 : nlohmann::json::parse(input.substr(cut + 1), nullptr, false);
  if (!args.is_object()) {
    const std::string piece = yaml.substr(0, 40);
    args = {{"apiKey", piece},
            {"model", piece + "\n: x"},
            {"baseUrl", "# " + piece},
            {"temperature", 0.5},
            {"language", piece}};
    if (yaml.starts_with('[')) args["modelModelsJson"] = yaml;
  }
  const fs::path file = folder() / "velmir_config.yaml";
  fuzz::write_all(file, yaml);
  const velmir::AppState state(file, folder() / "recent_projects.json");

  auto saved = velmir::set_config(state, args);
  const std::string after = fuzz::read_all(file);
  if (!saved) {
    if (after != yaml) std::abort();  // a refused save wrote nothing
    return 0;
  }
  auto stored = velmir::parse_yaml(after);
  if (!stored) std::abort();
  if (!velmir::get_config(state)) std::abort();
  // The main key is stored as given unless the models list replaced it or the section is one the
  // writer must leave alone.
  auto tree = velmir::parse_yaml(yaml);
  const velmir::YamlNode* model = tree ? velmir::yaml_get(tree.value(), "model") : nullptr;
  if ((!model || model->is_plain_mapping()) &&
      (!args.contains("modelModelsJson") || args["modelModelsJson"].is_null())) {
    const velmir::YamlNode* saved_model = velmir::yaml_get(stored.value(), "model");
    auto key = saved_model ? velmir::yaml_text(velmir::yaml_get(*saved_model, "api_key")) : std::nullopt;
    if (!key || *key != args["apiKey"].get<std::string>()) std::abort();
  }
  return 0;
}
