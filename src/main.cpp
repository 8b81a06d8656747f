// Start-up: logging, the state every command reads, the window with its event loop; the table of
// commands reaches the window as one handler. Every fatal start-up failure ends the process with status 101.
#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "base/text.h"
#include "bridge/dispatch.h"
#include "core/app_state.h"
#include "core/logging.h"
#include "platform/app_context.h"
#include "platform/gtk_app.h"
#include "web/assets.h"

namespace velmir {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

void setup_hook() { lib_log().info("Velmir Desktop setup complete"); }

struct ContextJob {
  const AssetStore* assets;
  std::optional<AppContext> context;
  std::string failure;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = build_app_context(*job->assets);
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

// The context is built on a thread of its own with a fixed stack, whatever the main thread's is.
AppContext build_context_on_thread(const AssetStore& assets) {
  ContextJob job{&assets, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + system_error_text(rc));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    for (auto& c : job.failure) c = (c == '\n' || c == '\r') ? ' ' : c;
    fatal("the generated application context panicked during creation: " + job.failure);
  }
  return std::move(*job.context);
}

void run() {
  if (auto failure = init_logging()) fatal("failed to set up logging: " + *failure);
  lib_log().info("Starting Velmir Desktop Client");

  // Commands hold the state by reference from worker threads until the process ends.
  const auto* state = new AppState();
  static const AppContext kContext = build_context_on_thread(embedded_assets());

  auto status = run_gtk_app(kContext, command_handler(*state), setup_hook);
  if (!status) fatal("Failed to setup app: " + status.error());
  // Workers may still be running commands: end without tearing down what they use.
  std::fflush(nullptr);
  std::_Exit(status.value());
}

}  // namespace
}  // namespace velmir

int main() {
  // Buffers of a megabyte and more (a stored session's file and page, the pieces of a long text) are
  // mapped for themselves and unmapped when freed. glibc's default raises that threshold to the size of
  // the largest buffer freed, up to 32 MiB, and then keeps such buffers' pages in its arenas: after
  // opening a session with a tool result of 20 MB the core held some 30 MiB more than before.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  velmir::run();
  return 0;
}
