// Event stream, core only: the task runner forwarding a captured agent output into an in-memory sink,
// against the least a consumer must do with the same lines (read them from a pipe, parse each as JSON).
// Both read from a `cat` of the same file, so the child costs the same and the difference is ours.
//
// A second floor is the limit of forwarding: the same lines read from the pipe and split at line ends only.
//
//   bench_event_core LINES_FILE [--runs N]
// prints {"lines":L,"runner_ms":[...],"floor_ms":[...],"split_floor_ms":[...],"breakdown_ms":{...}} (runs
// interleaved, runner first on even runs). The breakdown times the steps of one line on the lines held in memory:
// splitting them, parsing each, parsing, adding the session and writing each back through nlohmann::json (the tree
// path), and the runner's own event writer doing the same. Before it prints, one more runner pass is
// checked against the tree path, payload for payload.
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "commands/tasks/task_output.h"
#include "commands/tasks/task_runner.h"
#include "core/logging.h"
#include "runtime/oneshot.h"
#include "runtime/process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps every payload, as a page that has not yet drawn them would.
class MemorySink : public velmir::EventSink {
 public:
  void emit_raw(const std::string&, std::string payload_json) override {
    bytes += payload_json.size();
    payloads.push_back(std::move(payload_json));
  }
  std::vector<std::string> payloads;
  std::size_t bytes = 0;
};

velmir::Command cat_of(const std::string& file) {
  velmir::Command command("cat");
  command.arg(file);
  return command;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Returns the number of events the sink received.
std::size_t run_runner(const std::string& file, double& ms) {
  MemorySink sink;
  velmir::RunControl control;
  auto [pid_tx, pid_rx] = velmir::OneShot<uint32_t>::make();
  auto t0 = Clock::now();
  velmir::run_task_child(cat_of(file), "bench-session", sink, control, std::move(pid_tx));
  ms = ms_since(t0);
  return sink.payloads.size();
}

// Returns the number of lines that parsed; with parse false, the number of lines.
std::size_t run_floor(const std::string& file, double& ms, bool parse = true) {
  auto t0 = Clock::now();
  velmir::Command command = cat_of(file);
  command.out = velmir::Stdio::pipe;
  auto spawned = velmir::Process::spawn(command);
  if (!spawned) {
    std::fprintf(stderr, "bench_event_core: cannot start cat: %s\n", spawned.error().message.c_str());
    std::exit(1);
  }
  velmir::Process& child = spawned.value();
  std::vector<char> buf(1 << 16);
  std::string pending;
  std::size_t parsed = 0;
  for (;;) {
    ssize_t n = ::read(child.stdout_pipe().get(), buf.data(), buf.size());
    if (n <= 0) break;
    pending.append(buf.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (!parse) {
        ++parsed;
        continue;
      }
      auto value = nlohmann::json::parse(pending.begin() + static_cast<std::ptrdiff_t>(start),
                                         pending.begin() + static_cast<std::ptrdiff_t>(nl), nullptr, false);
      if (!value.is_discarded()) ++parsed;
    }
    pending.erase(0, start);
  }
  child.wait();
  ms = ms_since(t0);
  return parsed;
}

// Median-free single passes over lines already in memory: where the runner's time goes.
nlohmann::json breakdown(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  auto t0 = Clock::now();
  for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.emplace_back(text, start, nl - start);
  const double split = ms_since(t0);
  std::size_t sink = 0;
  t0 = Clock::now();
  for (const auto& line : lines) sink += nlohmann::json::parse(line, nullptr, false).is_object();
  const double parse = ms_since(t0);
  t0 = Clock::now();
  for (const auto& line : lines) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_object() && !value.contains("session_id")) value["session_id"] = "bench-session";
    sink += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
  }
  const double parse_dump = ms_since(t0);
  velmir::StdoutEvents events("bench-session");
  t0 = Clock::now();
  for (const auto& line : lines) sink += events.event(line).value_or("").size();
  const double fast_event = ms_since(t0);
  return {{"split_lines", split},
          {"parse", parse},
          {"parse_add_session_dump", parse_dump},
          {"runner_event_writer", fast_event},
          {"check", sink > 0}};
}

// The runner's payloads must be the tree path's bytes, line for line: a fast runner that forwards
// something else is no result.
bool same_as_tree_path(const std::string& file) {
  MemorySink sink;
  velmir::RunControl control;
  auto [pid_tx, pid_rx] = velmir::OneShot<uint32_t>::make();
  velmir::run_task_child(cat_of(file), "bench-session", sink, control, std::move(pid_tx));
  std::ifstream in(file, std::ios::binary);
  std::size_t i = 0;
  for (std::string line; std::getline(in, line);) {
    auto expected = velmir::stdout_line_event_via_tree(line, "bench-session");
    if (!expected) continue;
    if (i >= sink.payloads.size() || sink.payloads[i] != *expected) {
      std::fprintf(stderr, "bench_event_core: event %zu differs from the tree path's\n", i);
      return false;
    }
    ++i;
  }
  // The last payload is the runner's own "complete".
  return i + 1 == sink.payloads.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_event_core LINES_FILE [--runs N]\n");
    return 64;
  }
  const std::string file = argv[1];
  int runs = 7;
  for (int i = 2; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  velmir::cmd_log().set_level(spdlog::level::off);

  std::size_t lines = 0;
  {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) ++lines;
  }
  std::vector<double> runner_ms, floor_ms, split_ms;
  // One unmeasured pass of each brings the file into the page cache.
  double ms = 0;
  run_runner(file, ms);
  run_floor(file, ms);
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (i % 2 == 0)) {
        std::size_t events = run_runner(file, ms);
        if (events < lines) {
          std::fprintf(stderr, "bench_event_core: the runner forwarded %zu events of %zu lines\n", events, lines);
          return 1;
        }
        runner_ms.push_back(ms);
      } else {
        run_floor(file, ms);
        floor_ms.push_back(ms);
        run_floor(file, ms, false);
        split_ms.push_back(ms);
      }
    }
  }
  if (!same_as_tree_path(file)) return 1;
  nlohmann::json out = {{"lines", lines},
                        {"runner_ms", runner_ms},
                        {"floor_ms", floor_ms},
                        {"split_floor_ms", split_ms},
                        {"breakdown_ms", breakdown(file)}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
