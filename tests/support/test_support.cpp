/*
 * Implements the shared test helpers: scoped temporary folders and environment variables, a fake
 * home built from both, file reading and writing, recording fakes for the event sink, opener and
 * folder picker, and two ways to run a command. invoke drives the in-process dispatch with static
 * fake services and a fresh AppState, blocks on a promise until the callback answers, then turns
 * text answers into values and checks them against the manifest. run_velmir_invoke instead runs
 * the built velmir-invoke binary and parses each non-empty output line as JSON.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "base/json/util.h"
#include "bridge/dispatch.h"
#include "bridge/manifest.h"
#include "core/app_state.h"
#include "runtime/process.h"

namespace velmir::test {

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    // The process id keeps parallel test processes apart, and a new random suffix is drawn
    // whenever the name is already taken.
    path_ = fs::temp_directory_path() / ("velmir-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(path_, ec)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable again (tests take permissions away).
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Errors go into ec so the destructor never throws; nofollow keeps a link's target outside the
    // folder from gaining permissions.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
  }
  // The iterator does not visit the root itself, so its permissions are restored separately before
  // removal.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is captured before any change; an optional tells an unset variable apart from
  // one set to an empty string, so the destructor restores exactly that.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

// dir_ is declared before home_, so the folder exists before HOME points at it, and in reverse
// destruction the variables are restored before the folder is removed.
FakeHome::FakeHome() : home_("HOME", dir_.path().string()), xdg_("XDG_DATA_HOME", std::nullopt) {}

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  // Binary mode writes the bytes unchanged, and trunc replaces any earlier content.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void RecordingSink::emit_raw(const std::string& event, std::string payload_json) {
  {
    std::lock_guard lock(mu_);
    events_.push_back({event, nlohmann::json::parse(payload_json)});
  }
  // Notifying after the lock is released lets woken waiters take mu_ at once.
  cv_.notify_all();
}

std::vector<RecordingSink::Event> RecordingSink::events() {
  std::lock_guard lock(mu_);
  // A copy is returned so the caller can read it while other threads keep emitting.
  return events_;
}

bool RecordingSink::wait_for(const std::function<bool(const std::vector<Event>&)>& done, int timeout_ms) {
  std::unique_lock lock(mu_);
  // The predicate is checked under mu_ before the first wait and on every wake; false means it
  // still did not hold at the timeout.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done(events_); });
}

Status<> RecordingOpener::open(const std::string& target) {
  // With fail_with set, nothing is recorded and every call fails with that text.
  if (fail_with) return make_error(*fail_with);
  opened.push_back(target);
  return ok_status();
}

Status<> RecordingOpener::reveal(const std::string& path) {
  if (fail_with) return make_error(*fail_with);
  revealed.push_back(path);
  return ok_status();
}

Result<std::optional<std::string>> ScriptedPicker::pick_folder(const std::string& title) {
  last_title = title;
  // Every call returns the same scripted answer; the default is a success with no folder.
  return answer;
}

CommandResult invoke(const std::string& command, const nlohmann::json& args, EventSink* sink) {
  static RecordingSink default_sink;
  static RecordingOpener opener;
  static ScriptedPicker picker;
  // The opener and picker are static, so what they record builds up across calls; the state is
  // fresh for each call.
  Services services{sink ? *sink : default_sink, opener, picker};
  AppState state;
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  bool handled = dispatch_command(
      command, args, [promise](CommandResult r) { promise->set_value(std::move(r)); }, state, services);
  // An unhandled command never calls back, so returning here keeps future.get from blocking
  // forever.
  if (!handled) return make_error(command_not_found(command));
  // Blocks with no timeout until the dispatched command calls back.
  CommandResult r = future.get();
  // Tests look into answers: one sent as text comes back as the value the page parses.
  if (r && is_json_text_answer(r.value())) r = nlohmann::ordered_json::parse(answer_text(r.value()));
  // Every answer a test sees is of the type the manifest gives the page.
  if (r) {
    // ADD_FAILURE is not fatal: the answer is still returned so the test can go on checking it.
    if (auto problem = answer_problem(command, r.value())) ADD_FAILURE() << command << ": " << *problem;
  }
  return r;
}

InvokeRun run_velmir_invoke(const std::vector<std::string>& args) {
  Command c((binary_dir() / "velmir-invoke").string());
  for (const auto& a : args) c.arg(a);
  auto out = run_to_end(c);
  InvokeRun run;
  if (!out) {
    run.err = out.error().message;
    return run;
  }
  // A finished run without an exit code is reported as -1, the same value a run that could not
  // start keeps.
  run.exit_code = out->exit_code().value_or(-1);
  run.err = out->err;
  std::istringstream lines(out->out);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) run.lines.push_back(nlohmann::json::parse(line));
  return run;
}

fs::path source_dir() { return VELMIR_SOURCE_DIR; }
fs::path binary_dir() { return VELMIR_BINARY_DIR; }

}  // namespace velmir::test
