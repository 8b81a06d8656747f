// velmir-invoke: runs commands through the real dispatch with a headless event sink.
//   velmir-invoke COMMAND [JSON_ARGS]
//   velmir-invoke --script FILE        (lines "COMMAND JSON_ARGS" or "sleep MS")
//   --linger MS                        keep printing events this long after everything ended
// Prints one JSON object per line: {"event":..,"payload":..} and {"command":..,"ok"|"err":..}.
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/json/util.h"
#include "bridge/dispatch.h"
#include "core/app_state.h"
#include "core/args.h"
#include "core/logging.h"
#include "core/xdg_open.h"
#include "runtime/activity.h"

using namespace velmir;
using nlohmann::json;

namespace {

std::mutex out_mu;

void print_line(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class StdoutSink : public EventSink {
 public:
  void emit_raw(const std::string& event, std::string payload_json) override {
    print_line("{\"event\":" + dump_json(json(event)) + ",\"payload\":" + payload_json + "}");
  }
};

class NoPicker : public FolderPicker {
 public:
  Result<std::optional<std::string>> pick_folder(const std::string&) override {
    return make_error("no folder picker without a window");
  }
};

// The arguments as the window reads them; text that is not JSON throws the parser's own message.
json parse_args(const std::string& text) {
  json args = parse_command_args(text);
  if (!args.is_discarded()) return args;
  // Refused as the window refuses it: the plain parse takes it, and copying the value for the command
  // recursed once per level (a segmentation fault at a million).
  if (!json_nesting_within(text)) throw std::invalid_argument(std::string(kJsonTooDeep));
  return json::parse(text);
}

int usage() {
  std::cerr << "usage: velmir-invoke COMMAND [JSON_ARGS] | --script FILE  [--linger MS]\n";
  return 64;
}

struct Step {
  std::string command;  // empty: a pause
  json args;
  int sleep_ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  int linger_ms = 0;
  std::vector<Step> steps;
  std::optional<std::string> script;
  std::vector<std::string> positional;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--linger" && i + 1 < a.size()) {
      linger_ms = std::atoi(a[++i].c_str());
    } else if (a[i] == "--script" && i + 1 < a.size()) {
      script = a[++i];
    } else {
      positional.push_back(a[i]);
    }
  }
  try {
    if (script) {
      if (!positional.empty()) return usage();
      std::ifstream in(*script);
      if (!in) return usage();
      std::string line;
      while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto space = line.find(' ');
        std::string head = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (head == "sleep") steps.push_back({"", json(), std::atoi(rest.c_str())});
        else steps.push_back({head, rest.empty() ? json::object() : parse_args(rest), 0});
      }
    } else {
      if (positional.empty() || positional.size() > 2) return usage();
      steps.push_back({positional[0], positional.size() == 2 ? parse_args(positional[1]) : json::object(), 0});
    }
  } catch (const std::exception& e) {
    std::cerr << "velmir-invoke: bad JSON arguments: " << e.what() << "\n";
    return 64;
  }

  init_logging();
  AppState state;
  StdoutSink sink;
  XdgDesktopOpener opener;
  NoPicker picker;
  Services services{sink, opener, picker};

  std::mutex mu;
  std::condition_variable cv;
  int pending = 0;
  for (const auto& step : steps) {
    if (step.command.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step.sleep_ms));
      continue;
    }
    {
      std::lock_guard lock(mu);
      ++pending;
    }
    std::string name = step.command;
    auto answer = [&, name](CommandResult r) {
      std::string line = "{\"command\":" + dump_json(json(name)) +
                         (r.ok() ? ",\"ok\":" + answer_text(r.value()) : ",\"err\":" + dump_json(json(r.error()))) +
                         "}";
      print_line(line);
      {
        std::lock_guard lock(mu);
        --pending;
      }
      cv.notify_all();
    };
    if (!dispatch_command(name, step.args, answer, state, services)) answer(make_error(command_not_found(name)));
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return pending == 0; });
  }
  wait_until_idle(std::chrono::hours(24));
  if (linger_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(linger_ms));
  std::fflush(stdout);
  std::_Exit(0);  // workers may still be parked in the pool
}
