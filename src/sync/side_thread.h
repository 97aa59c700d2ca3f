// Work that runs on a thread of its own beside the task's thread: an
// exception it throws is carried back and thrown again where it is joined,
// so that the task worker records it instead of the process ending.
#pragma once

#include <exception>
#include <thread>
#include <type_traits>
#include <utility>

namespace velk::sync {

class sideThread {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, sideThread>)
  explicit sideThread(F&& work)
      : thread_([this, work = std::forward<F>(work)]() mutable {
          try {
            work();
          } catch (...) {
            fault_ = std::current_exception();
          }
        }) {}
  sideThread(const sideThread&) = delete;
  sideThread& operator=(const sideThread&) = delete;

  // Waits for the work; throws what it threw.
  void join() {
    if (thread_.joinable()) thread_.join();
    if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
  }

 private:
  std::exception_ptr fault_;
  std::jthread thread_;  // last: joined before fault_ goes
};

}  // namespace velk::sync
