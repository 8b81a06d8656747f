#pragma once
// The recent-projects list (recent_projects.json), newest first, at most ten entries.
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/services.h"

namespace velmir {

struct Project {
  std::string path;
  std::string name;
  bool operator==(const Project&) const = default;
};

// The file's exact text for a list.
std::string render_projects(const std::vector<Project>& projects);
// Reads the file's text; an error text (ending with line and column) when it is not a valid list.
Result<std::vector<Project>> parse_projects(const std::string& text);

CommandResult get_recent_projects(const AppState& state);
CommandResult add_recent_project(const AppState& state, const std::string& path, const std::string& name);
CommandResult remove_recent_project(const AppState& state, const std::string& path);

}  // namespace velmir
