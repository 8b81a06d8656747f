#pragma once
// The shared paths: the per-user data folder, the agent's source folder and the managed AppState.
#include <filesystem>
#include <optional>
#include <string>

namespace velmir {

// <base>/com.velmir, base being $XDG_DATA_HOME (absolute) or <home>/.local/share; ./com.velmir without a
// home. Not created here.
std::filesystem::path user_config_dir();

// HOME when set and non-empty, else the user database's home; nullopt when neither gives one.
std::optional<std::filesystem::path> home_dir();

// The folder of the agent's Python sources: the first of nine candidates that is a folder holding
// __init__.py, else the first candidate. Logs what it found.
std::filesystem::path detect_velmir_source_path();

struct AppState {
  std::filesystem::path config_path;    // <user_config_dir>/velmir_config.yaml
  std::filesystem::path projects_file;  // <user_config_dir>/recent_projects.json

  // Creates the data folder and copies the agent's default configuration into it when missing.
  AppState();
  AppState(std::filesystem::path config, std::filesystem::path projects)
      : config_path(std::move(config)), projects_file(std::move(projects)) {}
};

}  // namespace velmir
