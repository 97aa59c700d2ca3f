/*
 * Implements contexts as handles on a shared ContextState, which ends once and keeps its first
 * reason. Ending wakes the waiters and then runs the registered callbacks; a child is linked to
 * its parent by such a callback, so an end travels down the tree with its reason. Deadlines sit in
 * one ordered list, served by a single detached thread that ends each state when its time comes.
 * Handles own the state, while the timer and the parent's callback hold it weakly, so dropping the
 * last handle removes both links. Callbacks run without the state's mutex held, since they may use
 * the context themselves.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/messages.h"

namespace velk {

namespace {
enum class Reason { none, cancelled, deadline };
}

namespace detail {

struct ContextState;

// One thread ends contexts at their deadlines.
class DeadlineTimer {
 public:
  using Entries = std::multimap<SteadyClock::time_point, std::weak_ptr<ContextState>>;

  static DeadlineTimer& instance() {
    static DeadlineTimer* timer = new DeadlineTimer();  // never destroyed: contexts may end during exit
    return *timer;
  }

  // Lock order: the timer's mutex before a state's mutex.
  void add(SteadyClock::time_point at, const std::shared_ptr<ContextState>& state);
  // Takes the entry out if the state still has one.
  void remove(ContextState& state);
  std::size_t size() {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  // Ordered by time, so the first entry is the next one due; equal times may occur. The iterators
  // stay valid while other entries come and go, which lets each state keep its own.
  Entries entries_;
  bool started_ = false;
};

struct ContextState {
  // Guards the reason, the deadline and the callback fields below.
  std::mutex mu;
  std::condition_variable cv;
  Reason reason = Reason::none;
  std::optional<SteadyClock::time_point> deadline;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t nextId = 1;
  // The callback now running, or 0 between callbacks; ids start at 1, so 0 matches none.
  // Registration::reset waits on it.
  std::uint64_t runningId = 0;
  std::thread::id runningThread;
  Context::Registration parentLink;  // ends this state when the parent ends
  // Changed only with the timer's mutex held as well, so remove can read it under that mutex
  // alone.
  std::optional<DeadlineTimer::Entries::iterator> timerEntry;

  // Runs before the members go, so the timer's entry is gone before the state is. The destruction
  // of parentLink then takes the callback off the parent.
  ~ContextState() { DeadlineTimer::instance().remove(*this); }

  void end(Reason why) {
    std::unique_lock lock(mu);
    // The first reason wins: a cancel after the deadline, or a deadline after a cancel, changes
    // nothing.
    if (reason != Reason::none) return;
    reason = why;
    cv.notify_all();
    // Looks at the map afresh each round, because registrations can be removed while the mutex is
    // released. Lower ids, the earlier registrations, run first.
    while (!callbacks.empty()) {
      // Taken out before the mutex is released, so a concurrent reset finds nothing to erase and
      // knows that it must wait.
      auto node = callbacks.extract(callbacks.begin());
      runningId = node.key();
      runningThread = std::this_thread::get_id();
      // A callback may lock this mutex, as the one from withCancel does to read the reason;
      // holding it here would deadlock.
      lock.unlock();
      node.mapped()();
      lock.lock();
      runningId = 0;
      cv.notify_all();
    }
  }
};

void DeadlineTimer::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (entries_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = entries_.begin();
    // Copy the time: the entry may be erased while this thread waits.
    const auto at = first->first;
    if (SteadyClock::now() < at) {
      // Wakes at this time or when add puts in an earlier entry; either way the loop reads the
      // first entry again.
      cv_.wait_until(lock, at);
      continue;
    }
    std::shared_ptr<ContextState> state = first->second.lock();
    if (state) {
      entries_.erase(first);
      {
        // Cleared together with the erase, or the state's destructor would erase the same entry a
        // second time.
        std::lock_guard stateLock(state->mu);
        state->timerEntry.reset();
      }
      lock.unlock();
      state->end(Reason::deadline);
      // This may be the last owner, and the destructor locks the timer's mutex in remove, so it
      // must be let go before that mutex is taken again.
      state.reset();
      lock.lock();
    } else {
      // The state is being destroyed and will remove its own entry; wait for that.
      lock.unlock();
      // The mutex is free here so that remove, called from the destructor, can get in.
      std::this_thread::yield();
      lock.lock();
    }
  }
}

void DeadlineTimer::add(SteadyClock::time_point at, const std::shared_ptr<ContextState>& state) {
  std::lock_guard lock(mu_);
  auto it = entries_.emplace(at, state);
  {
    std::lock_guard stateLock(state->mu);
    state->timerEntry = it;
  }
  // Only a new earliest entry shortens the thread's wait; later ones are found when their turn
  // comes.
  if (it == entries_.begin()) cv_.notify_one();
  // The thread starts with the first deadline, and the flag is set under the mutex, so only one is
  // started.
  if (!started_) {
    started_ = true;
    std::thread([this] { run(); }).detach();
  }
}

void DeadlineTimer::remove(ContextState& state) {
  std::lock_guard lock(mu_);
  // Only called from the state's destructor: nobody else holds the state now.
  if (state.timerEntry) entries_.erase(*state.timerEntry);
  state.timerEntry.reset();
}

}  // namespace detail

using detail::ContextState;

Error cancelledError() { return Error(errCancelled, std::string(messages::cancelled)); }
Error deadlineError() { return Error(errDeadlineExceeded, std::string(messages::deadlineExceeded)); }

std::size_t pendingDeadlines() { return detail::DeadlineTimer::instance().size(); }

Context::Context() = default;
Context::Context(std::shared_ptr<ContextState> state) : state_(std::move(state)) {}

// The child copies the deadline but gets no timer entry for it: the parent's entry ends the
// parent, and the link passes the reason on.
Context Context::withCancel() const {
  auto child = std::make_shared<ContextState>();
  if (state_) {
    {
      std::lock_guard lock(state_->mu);
      child->deadline = state_->deadline;
    }
    std::weak_ptr<ContextState> weak = child;
    // The callback runs only while the parent lives (from its `end`, or at
    // once when it already ended), so a plain pointer avoids a cycle.
    ContextState* parent = state_.get();
    // If the parent has already ended, the callback runs right here, the link stays empty and the
    // child is returned ended.
    Registration link = onDone([weak, parent] {
      Reason why;
      {
        std::lock_guard lock(parent->mu);
        why = parent->reason;
      }
      // The lock fails once the child's last owner is gone, and there is nothing left to end.
      if (auto c = weak.lock()) c->end(why);
    });
    std::lock_guard lock(child->mu);
    child->parentLink = std::move(link);
  }
  return Context(child);
}

Context Context::withDeadline(SteadyClock::time_point at) const {
  Context child = withCancel();
  auto& st = *child.state_;
  bool earlier;
  {
    std::lock_guard lock(st.mu);
    // A later deadline than the inherited one is dropped: with 5 seconds left on the parent,
    // asking for 10 adds no entry and the child ends after 5.
    earlier = !st.deadline || at < *st.deadline;
    if (earlier) st.deadline = at;
  }
  // Called after the state's mutex is released, since add takes the timer's mutex first and then
  // the state's.
  if (earlier) detail::DeadlineTimer::instance().add(at, child.state_);
  return child;
}

Context Context::withTimeout(SteadyClock::duration timeout) const { return withDeadline(SteadyClock::now() + timeout); }

void Context::cancel() const {
  if (state_) state_->end(Reason::cancelled);
}

bool Context::done() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->reason != Reason::none;
}

std::optional<Error> Context::err() const {
  if (!state_) return std::nullopt;
  Reason why;
  {
    std::lock_guard lock(state_->mu);
    why = state_->reason;
  }
  switch (why) {
    case Reason::none: return std::nullopt;
    case Reason::cancelled: return cancelledError();
    case Reason::deadline: return deadlineError();
  }
  return std::nullopt;
}

std::optional<SteadyClock::time_point> Context::deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

std::optional<SteadyClock::duration> Context::remaining() const {
  auto d = deadline();
  if (!d) return std::nullopt;
  auto left = *d - SteadyClock::now();
  return left < SteadyClock::duration::zero() ? SteadyClock::duration::zero() : left;
}

bool Context::waitFor(SteadyClock::duration timeout) const {
  if (!state_) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  std::unique_lock lock(state_->mu);
  // The predicate is checked before sleeping, so a context that has already ended returns true at
  // once.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->reason != Reason::none; });
}

void Context::wait() const {
  if (!state_) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->reason != Reason::none; });
}

// The registration must be kept: dropping it removes the callback.
Context::Registration Context::onDone(std::function<void()> callback) const {
  Registration reg;
  if (!state_) return reg;  // the background context never ends
  {
    std::lock_guard lock(state_->mu);
    if (state_->reason == Reason::none) {
      reg.state_ = state_;
      reg.id_ = state_->nextId++;
      state_->callbacks.emplace(reg.id_, std::move(callback));
      return reg;
    }
  }
  // Called outside the lock, so the callback may query this context.
  callback();
  return reg;
}

Context::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Lets go of the callback held so far, waiting for it if it is running, before taking over the
    // other's.
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Context::Registration::~Registration() { reset(); }

void Context::Registration::reset() {
  if (!state_) return;
  {
    std::unique_lock lock(state_->mu);
    // Success means that the callback has not started and never will.
    if (state_->callbacks.erase(id_) == 0) {
      // Already taken by `end`: wait until it has run, unless it is this
      // very thread that runs it.
      if (state_->runningThread != std::this_thread::get_id()) {
        // Another thread is running it or has finished it. The wait ends when end sets runningId
        // back to 0 or moves on to the next callback.
        state_->cv.wait(lock, [&] { return state_->runningId != id_; });
      }
    }
  }
  state_.reset();
  id_ = 0;
}

}  // namespace velk
