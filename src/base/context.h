// Cancellation plus deadline, passed down to every blocking call.
//
// A Context is a cheap shared handle. Children end when their parent ends;
// ending a child never touches the parent. Blocking code either polls
// `remaining()` for its waits or registers a callback with `onDone` that
// wakes it (shuts a socket down, sends a cancel request, notifies a
// condition variable).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace velk {

using SteadyClock = std::chrono::steady_clock;

namespace detail {
struct ContextState;
}

class Context {
 public:
  // The background context: never ends.
  Context();

  // A child that ends when `cancel()` is called on it or when this one ends.
  Context withCancel() const;
  // A child that also ends at the deadline (the earlier of its own and the parent's).
  Context withDeadline(SteadyClock::time_point deadline) const;
  Context withTimeout(SteadyClock::duration timeout) const;

  // Ends this context and its children with the cancelled condition.
  // Does nothing on the background context or on one that already ended.
  void cancel() const;

  bool done() const;
  // Why it ended: an error tagged errCancelled ("操作已取消。") or
  // errDeadlineExceeded ("操作超时。"); nullopt while it runs.
  std::optional<Error> err() const;
  // The effective deadline (its own or an ancestor's, whichever is earlier).
  std::optional<SteadyClock::time_point> deadline() const;
  // Time left before the deadline, clamped at zero; nullopt without a deadline.
  std::optional<SteadyClock::duration> remaining() const;

  // Sleeps until the context ends or the time passes; true when it ended.
  bool waitFor(SteadyClock::duration timeout) const;
  // Sleeps until the context ends. Never returns for the background context.
  void wait() const;

  // Runs the callback once, on the thread that ends the context (the timer
  // thread for deadlines), or at once on this thread if it already ended.
  // Destroying the registration removes the callback and waits until it is
  // no longer running, so the callback may touch objects the registration
  // outlives.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    void reset();

   private:
    friend class Context;
    std::shared_ptr<detail::ContextState> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Registration onDone(std::function<void()> callback) const;

 private:
  explicit Context(std::shared_ptr<detail::ContextState> state);
  std::shared_ptr<detail::ContextState> state_;
};

// The error texts of an ended context.
Error cancelledError();
Error deadlineError();

// The deadlines the timer thread still holds, over all contexts: a context
// that ended or was dropped leaves none behind.
std::size_t pendingDeadlines();

}  // namespace velk
