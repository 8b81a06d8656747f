// The floor of the end-to-end event stream: the task's own child, built exactly as run_task builds it,
// with its standard output going to /dev/null. Whatever the app adds on top is the app's cost.
//
//   bench_runner_to_null PROJECT SESSION TASK [CAPTURE_FILE]
// prints {"ms":M,"status":S} (exec to exit). With CAPTURE_FILE the output is kept there instead (the
// recorded stream the core-only benchmark replays); the time then includes writing it.
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "base/text.h"
#include "commands/python/python.h"
#include "commands/tasks/task_runner.h"
#include "core/app_state.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: bench_runner_to_null PROJECT SESSION TASK [CAPTURE_FILE]\n");
    return 64;
  }
  velmir::Command command = velmir::python_script(
      velmir::task_runner_script(velmir::path_text(velmir::detect_velmir_source_path()), argv[1], argv[2], argv[3]));
  command.out = argc == 5 ? velmir::Stdio::pipe : velmir::Stdio::null;
  command.err = velmir::Stdio::null;
  command.in = velmir::Stdio::null;
  auto t0 = std::chrono::steady_clock::now();
  auto spawned = velmir::Process::spawn(command);
  if (!spawned) {
    std::fprintf(stderr, "bench_runner_to_null: %s\n", spawned.error().message.c_str());
    return 1;
  }
  if (argc == 5) {
    std::ofstream capture(argv[4], std::ios::binary);
    std::vector<char> buf(1 << 16);
    for (ssize_t n; (n = ::read(spawned.value().stdout_pipe().get(), buf.data(), buf.size())) > 0;)
      capture.write(buf.data(), n);
  }
  int status = spawned.value().wait();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s\n", nlohmann::json{{"ms", ms}, {"status", status}}.dump().c_str());
  return 0;
}
