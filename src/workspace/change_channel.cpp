#include "workspace/change_channel.h"

namespace velk::workspace {

void ChangeChannel::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool ChangeChannel::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool ChangeChannel::wait(const Context& ctx, SteadyClock::duration timeout) const {
  return waitUntil(ctx, SteadyClock::now() + timeout);
}

bool ChangeChannel::wait(const Context& ctx) const { return waitUntil(ctx, std::nullopt); }

bool ChangeChannel::waitUntil(const Context& ctx, std::optional<SteadyClock::time_point> until) const {
  // The callback takes mu_ before notifying, so an end of the context that
  // races with the check below cannot be missed.
  auto wake = ctx.onDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  auto ready = [&] { return closed_ || ctx.done(); };
  if (until) cv_.wait_until(lock, *until, ready);
  else cv_.wait(lock, ready);
  return closed_;
}

}  // namespace velk::workspace
