#pragma once
// Shared helpers for the C++ tests: temporary folders, a fake home, headless services, velmir-invoke.
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/services.h"

namespace velmir::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// Sets an environment variable (or removes it with nullopt) for the scope of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// HOME pointing at a temporary folder, XDG_DATA_HOME unset.
class FakeHome {
 public:
  FakeHome();
  const fs::path& path() const { return dir_.path(); }
  fs::path data_dir() const { return dir_.path() / ".local/share/com.velmir"; }

 private:
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv xdg_;
};

void write_file(const fs::path& p, const std::string& content);
std::string read_file(const fs::path& p);

// Records every event; wait_for blocks until a predicate over the events holds (or times out).
class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  void emit_raw(const std::string& event, std::string payload_json) override;
  std::vector<Event> events();
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& done, int timeout_ms = 20000);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

class RecordingOpener : public DesktopOpener {
 public:
  Status<> open(const std::string& target) override;
  Status<> reveal(const std::string& path) override;
  std::vector<std::string> opened, revealed;
  std::optional<std::string> fail_with;
};

class ScriptedPicker : public FolderPicker {
 public:
  Result<std::optional<std::string>> pick_folder(const std::string& title) override;
  Result<std::optional<std::string>> answer = std::optional<std::string>{};
  std::string last_title;
};

// Runs a command through the real dispatch and waits for its answer.
CommandResult invoke(const std::string& command, const nlohmann::json& args, EventSink* sink = nullptr);

// Runs tools' velmir-invoke with the given arguments; its standard output lines as JSON, and its status.
struct InvokeRun {
  int exit_code = -1;
  std::vector<nlohmann::json> lines;
  std::string err;
};
InvokeRun run_velmir_invoke(const std::vector<std::string>& args);

fs::path source_dir();
fs::path binary_dir();

}  // namespace velmir::test
