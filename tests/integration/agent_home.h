#pragma once
// A fake home that finds the stand-in agent ($HOME/velmir) and its stub dependencies, with one project.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velmir::test {

class AgentHome {
 public:
  AgentHome()
      : python_path_("PYTHONPATH", (source_dir() / "tests/fixtures/agent/deps").string()),
        missing_("VELMIR_STUB_MISSING", std::nullopt) {
    fs::create_directory_symlink(source_dir() / "tests/fixtures/agent/velmir", home_.path() / "velmir");
    project_ = home_.path() / "proj";
    fs::create_directories(project_);
  }
  const fs::path& home() const { return home_.path(); }
  const fs::path& project() const { return project_; }

 private:
  FakeHome home_;
  ScopedEnv python_path_;
  ScopedEnv missing_;
  fs::path project_;
};

// The "react-event" payloads recorded so far.
inline std::vector<nlohmann::json> react_events(RecordingSink& sink) {
  std::vector<nlohmann::json> out;
  for (auto& e : sink.events())
    if (e.name == "react-event") out.push_back(e.payload);
  return out;
}

inline size_t count_type(const std::vector<nlohmann::json>& events, const std::string& type) {
  size_t n = 0;
  for (const auto& e : events)
    if (e.is_object() && e.value("type", "") == type) ++n;
  return n;
}

// True while the process exists and is not a zombie.
inline bool process_running(long pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace velmir::test
