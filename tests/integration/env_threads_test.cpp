// The readers of HOME and XDG_DATA_HOME run on worker threads while the first set_config sets
// variables on the main thread. setenv may move the environment's array and free the old one; a
// reader walking it unlocked then reads freed memory. Run in a child process, whose environment the
// stress may grow without bound.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "commands/updates/update_download.h"
#include "core/app_state.h"
#include "runtime/environment.h"

namespace velmir {
namespace {

TEST(EnvThreadsTest, HomeAndDataFolderReadersSurviveSetenvOnAnotherThread) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<bool> stop{false};
    std::atomic<bool> wrong{false};
    const std::string home = "/home/reader";
    set_environment_variable("HOME", home);
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
      readers.emplace_back([&] {
        while (!stop) {
          if (home_dir() != std::filesystem::path(home)) wrong = true;
          (void)user_config_dir();
          (void)update_download_path("1.9.0");
          std::this_thread::yield();  // lets the writer in: the lock prefers readers
        }
      });
    }
    // Every new name grows the array; large arrays move as they grow.
    for (int i = 0; i < 30000; ++i) set_environment_variable("VELMIR_STRESS_" + std::to_string(i), "x");
    stop = true;
    for (auto& r : readers) r.join();
    ::_exit(wrong ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "a reader crashed: signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a reader saw another home";
}

}  // namespace
}  // namespace velmir
