#pragma once
// The agent's configuration as the front end sees it (ConfigView), read from the YAML tree.
#include <nlohmann/json.hpp>

#include <string_view>

#include "base/yaml_tree.h"

namespace velmir {

// Every setting with a value: missing keys and keys of another kind take their defaults.
nlohmann::ordered_json config_view_from_tree(const YamlNode& root);
// The view answered when there is no configuration file at all.
nlohmann::ordered_json builtin_config_view();

// Adds to the user's section the models of the default copy's section that it lacks (by key).
void merge_default_models(YamlNode& user, const YamlNode& defaults, std::string_view section);
void merge_default_model_sections(YamlNode& user, const YamlNode& defaults);

}  // namespace velmir
