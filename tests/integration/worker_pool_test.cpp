// The worker pool of the asynchronous commands: bounded, all work run, and a thread that cannot be
// started is an answer, not an abort.
#include "runtime/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "bridge/dispatch.h"
#include "commands/tasks.h"
#include "integration/agent_home.h"
#include "integration/python_fixture.h"
#include "runtime/activity.h"
#include "support/plain_user.h"
#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

size_t threads_of_this_process() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Counts work running at once and waits for all of it.
struct Tally {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, most = 0, done = 0;
  std::function<void()> work(std::chrono::milliseconds busy) {
    return [this, busy] {
      {
        std::lock_guard lock(mu);
        most = std::max(most, ++running);
      }
      std::this_thread::sleep_for(busy);
      std::lock_guard lock(mu);
      --running;
      ++done;
      cv.notify_all();
    };
  }
  bool wait_for(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 60s, [&] { return done == n; });
  }
};

TEST(WorkerPoolTest, ManySlowPostsAllRunOnAtMostTheBoundOfThreads) {
  Tally tally;
  {
    WorkerPool pool(4, 100ms);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(pool.post(tally.work(10ms)).ok());
    EXPECT_LE(pool.workers(), 4u);
    ASSERT_TRUE(tally.wait_for(40));
    EXPECT_EQ(tally.most, 4);
    // Idle workers retire.
    for (int i = 0; i < 100 && pool.workers() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pool.workers(), 0u);
    // And new work starts a thread again.
    ASSERT_TRUE(pool.post(tally.work(0ms)).ok());
    ASSERT_TRUE(tally.wait_for(41));
  }
}

TEST(WorkerPoolTest, TheSharedPoolHoldsAtMostItsBoundOfThreads) {
  const size_t before = threads_of_this_process();
  Tally tally;
  constexpr int kPosts = 400;
  for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(post_work(tally.work(50ms)).ok());
  size_t most = 0;
  for (;;) {
    most = std::max(most, threads_of_this_process());
    {
      std::lock_guard lock(tally.mu);
      if (tally.done == kPosts) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(tally.wait_for(kPosts));
  EXPECT_LE(most, before + kMaxWorkers);
  EXPECT_EQ(tally.most, static_cast<int>(kMaxWorkers));
}

TEST(WorkerPoolTest, AThreadThatCannotStartIsAnErrorAndTheWorkNeverRuns) {
  int started = 0;
  std::atomic<int> ran{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto pool = std::make_unique<WorkerPool>(4, 1s, [&](std::function<void()> f) {
    if (started++ == 1) throw std::system_error(EAGAIN, std::generic_category());
    std::thread(std::move(f)).detach();
  });
  ASSERT_TRUE(pool->post([&, released] {
                    released.wait();
                    ++ran;
                  })
                  .ok());
  // The one worker is busy: the next post needs a thread, which the system refuses.
  auto refused = pool->post([&] { ran += 100; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Failed to start a worker thread: Resource temporarily unavailable (os error 11)");
  release.set_value();
  // The pool goes on as before.
  std::promise<void> third;
  ASSERT_TRUE(pool->post([&] { third.set_value(); }).ok());
  EXPECT_EQ(third.get_future().wait_for(10s), std::future_status::ready);
  pool.reset();  // waits for its workers
  EXPECT_EQ(ran, 1);
}

// An agent run holds its thread for as long as it runs: it gets one of its own, so runs neither wait
// behind the bound nor take the workers the commands need.
TEST(WorkerPoolTest, AnAgentRunGoesOnWhileEveryWorkerIsBusy) {
  test::AgentHome h;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Tally busy;
  for (size_t i = 0; i < kMaxWorkers; ++i)
    ASSERT_TRUE(post_work([&, released, work = busy.work(0ms)] {
                  released.wait();
                  work();
                }).ok());
  test::RecordingSink sink;
  auto complete = [](const std::vector<test::RecordingSink::Event>& events) {
    for (const auto& e : events)
      if (e.payload.is_object() && e.payload.value("type", "") == "complete") return true;
    return false;
  };
  auto answer = run_task(sink, "say hello", h.project().string(), std::string("busy"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(sink.wait_for(complete, 30000)) << "the run waited for a worker";
  EXPECT_EQ(busy.done, 0);
  release.set_value();
  ASSERT_TRUE(busy.wait_for(static_cast<int>(kMaxWorkers)));
  ASSERT_TRUE(sink.wait_for(complete));
  EXPECT_TRUE(wait_until_idle(30s));  // the runner is done with the sink
}

// Commands that wait on children fill every worker of their pool with children that do not end: an
// instant command still answers, while every one of them still hangs.
TEST(WorkerPoolTest, AnInstantCommandAnswersWhileChildWaitingCommandsHang) {
  test::FakeHome home;
  if (auto ahead = test::interpreter_ahead_of_home(home.path())) GTEST_SKIP() << "python3 found first in " << *ahead;
  const fs::path started = home.path() / "started", release = home.path() / "release";
  fs::create_directories(started);
  test::write_python_wrapper(home.path(), "touch " + test::sh_quote(started.string()) + "/$$\nwhile [ ! -e " +
                                              test::sh_quote(release.string()) + " ]; do sleep 0.2; done\nexit 1\n");
  struct Answers {
    std::mutex mu;
    std::condition_variable cv;
    size_t n = 0;
  };
  auto hung = std::make_shared<Answers>();
  test::RecordingSink sink;
  test::RecordingOpener opener;
  test::ScriptedPicker picker;
  Services services{sink, opener, picker};
  AppState state;
  // Lets the children go however the test ends; the posted calls use the services, so it waits for them.
  struct Release {
    fs::path file;
    std::shared_ptr<Answers> answers;
    size_t expected;
    ~Release() {
      test::write_file(file, "");
      std::unique_lock lock(answers->mu);
      answers->cv.wait_for(lock, 60s, [&] { return answers->n == expected; });
    }
  } guard{release, hung, 2 * kMaxWorkers};

  for (size_t i = 0; i < 2 * kMaxWorkers; ++i) {
    ASSERT_TRUE(dispatch_command(
        "quick_check_environment", nlohmann::json::object(),
        [hung](CommandResult) {
          std::lock_guard lock(hung->mu);
          ++hung->n;
          hung->cv.notify_all();
        },
        state, services));
  }
  auto children = [&] { return std::distance(fs::directory_iterator(started), fs::directory_iterator()); };
  for (int i = 0; i < 6000 && children() < static_cast<long>(kMaxWorkers); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(children(), static_cast<long>(kMaxWorkers)) << "the waiting pool holds its bound of children";

  auto answered = std::make_shared<std::promise<CommandResult>>();
  auto skills = answered->get_future();
  ASSERT_TRUE(dispatch_command(
      "list_user_skills", nlohmann::json::object(), [answered](CommandResult r) { answered->set_value(std::move(r)); },
      state, services));
  ASSERT_EQ(skills.wait_for(60s), std::future_status::ready) << "the instant command waited behind the children";
  EXPECT_TRUE(skills.get().ok());
  {
    std::lock_guard lock(hung->mu);
    EXPECT_EQ(hung->n, 0u) << "answered only because the children had ended";
  }
  EXPECT_FALSE(fs::exists(release));
}

// The real client's dispatch under a process limit that lets it start no thread at all: the call is
// answered with the error and the process ends normally.
TEST(WorkerPoolTest, UnderAProcessLimitAnAsyncCallIsAnsweredWithAnError) {
  test::TempDir home;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(home.path().c_str(), test::kNobody, test::kNobody), 0);
  }
  const std::string tool = (test::binary_dir() / "velmir-invoke").string();
  auto run = test::run_as_plain_user([&] {
    // Root is not held to the limit: the child is an ordinary account here (its own count is then 1).
    rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(91);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("VELMIR_LOG", "off", 1);
    ::execl(tool.c_str(), tool.c_str(), "list_user_skills", static_cast<char*>(nullptr));
    ::_exit(92);
  });
  const int status = run.status;
  const std::string& text = run.out;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "; printed: " << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_EQ(text,
            "{\"command\":\"list_user_skills\",\"err\":\"Failed to start a worker thread: Resource temporarily "
            "unavailable (os error 11)\"}\n");
}

}  // namespace
}  // namespace velmir
