#pragma once
// A one-shot channel: one value sent once, received with a time limit. Dropping the last sender
// without sending closes the channel, which wakes the receiver at once.
#include <chrono>
#include <memory>
#include <optional>

#include "base/mutex.h"

namespace velmir {

template <class T>
class OneShot {
  struct State {
    Mutex mu;
    CondVar cv;
    std::optional<T> value VELMIR_GUARDED_BY(mu);
    bool closed VELMIR_GUARDED_BY(mu) = false;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() { close(); }
    void send(T v) {
      if (!s_) return;
      {
        MutexLock lock(s_->mu);
        if (!s_->closed) s_->value = std::move(v);
        s_->closed = true;
      }
      s_->cv.notify_all();
      s_.reset();
    }
    void close() {
      if (!s_) return;
      {
        MutexLock lock(s_->mu);
        s_->closed = true;
      }
      s_->cv.notify_all();
      s_.reset();
    }

   private:
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    // The value, or nothing when the channel closed empty or the time ran out.
    template <class Rep, class Period>
    std::optional<T> receive_for(std::chrono::duration<Rep, Period> limit) {
      State& s = *s_;
      UniqueLock lock(s.mu);
      s.cv.wait_for(lock, limit, [&s]() VELMIR_REQUIRES(s.mu) { return s.closed; });
      return std::move(s.value);
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace velmir
