// The repository's change channel: closed after every successful save and
// replaced by a fresh one, which wakes everyone waiting on the old one.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/context.h"

namespace velk::workspace {

class ChangeChannel {
 public:
  // Wakes every waiter; later waits return at once.
  void close();
  bool closed() const;

  // Waits until the channel is closed, the context ends or the time passes.
  // True when the channel was closed.
  bool wait(const Context& ctx, SteadyClock::duration timeout) const;
  bool wait(const Context& ctx) const;

 private:
  bool waitUntil(const Context& ctx, std::optional<SteadyClock::time_point> until) const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

using ChangeChannelPtr = std::shared_ptr<ChangeChannel>;

}  // namespace velk::workspace
