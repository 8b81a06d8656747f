#pragma once
// Elastic worker pool for asynchronous commands: a new thread is started whenever no idle worker is
// waiting, so a long download or pip install never starves another command. Idle workers retire after
// a while.
#include <functional>

namespace velmir {

void spawn_task(std::function<void()> task);

}  // namespace velmir
