/*
 * Turns an owner's logged task events into server-sent event frames and pushes them through the
 * sink in one loop. A pass takes the log and the change channel under one lock, sends what lies
 * after the resume point, then waits on that channel with the lock released. The resume point then
 * moves to the counter seen in that pass, so the next pass starts where this one stopped.
 */
#include "sync/task_events.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "base/ids.h"
#include "base/json.h"
#include "base/record.h"
#include "sync/tasks.h"

namespace velk::sync {

namespace {

// An id of 0 leaves the id line out, so a heartbeat does not move the last event number the client
// keeps. The data goes out as one line and must hold no line break.
std::string frame(std::uint64_t id, std::string_view event, std::string_view data) {
  std::string out;
  out.reserve(32 + event.size() + data.size());
  if (id > 0) {
    out.append("id: ");
    json::appendUint(out, id);
    out.push_back('\n');
  }
  out.append("event: ").append(event).append("\ndata: ").append(data).append("\n\n");
  return out;
}

// What one look at the owner's log found, taken under the repository mutex.
struct logView {
  workspace::ChangeChannelPtr updates;
  std::uint64_t counter = 0;
  std::uint64_t oldest = 0;                  // 0 when the log is empty
  std::vector<workspace::taskEvent> events;  // the owner's, after the resume point
};

// The channel is taken under the same lock as the events, so that a save made after this look
// shows on the channel the caller waits on.
logView readLog(workspace::Repository& store, const std::string& owner, std::uint64_t resume) {
  logView view;
  store.withLock([&](workspace::Repository::Locked& locked) {
    view.updates = locked.updates();
    const workspace::Workspace& ws = locked.workspace(owner);
    view.counter = ws.eventId;
    if (!ws.events || ws.events->empty()) return;
    view.oldest = ws.events->front().id;
    for (const workspace::taskEvent& event : *ws.events) {
      if (event.id > resume && event.owner == owner) view.events.push_back(event);
    }
  });
  return view;
}

}  // namespace

std::uint64_t resumePoint(std::string_view lastEventID, std::string_view after) {
  const std::string_view text = lastEventID.empty() ? after : lastEventID;
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps: at 1844674407370955161 a next digit of 5 still
    // fits, while 6 returns the largest value.
    if (value > (largest - digit) / 10) return largest;
    value = value * 10 + digit;
  }
  return value;
}

std::string heartbeatFrame(std::string_view time) {
  std::string data = "{\"time\":";
  json::appendString(data, time);
  data.push_back('}');
  return frame(0, "heartbeat", data);
}

std::string taskFrame(std::uint64_t id, const workspace::Task& task) {
  workspace::Task shown = task;
  shown.result.reset();
  return frame(id, terminal(task.status) ? "task.finished" : "task.updated", json::encodeRecord(shown));
}

std::string snapshotFrame(std::uint64_t eventId) {
  std::string data = "{\"eventId\":";
  json::appendUint(data, eventId);
  data.push_back('}');
  return frame(eventId, "snapshot.required", data);
}

void StreamTaskEvents(workspace::Repository& store, EventSink& sink, const std::string& owner, std::uint64_t resume,
                      const std::function<bool()>& sameCaller, const Context& ctx,
                      const EventStreamSettings& settings) {
  auto send = [&](const std::string& text) {
    return static_cast<bool>(sink.send(text, SteadyClock::now() + settings.writeTimeout));
  };
  if (!send(heartbeatFrame(now()))) return;
  // A ticker: a late beat does not shift the later ones.
  auto nextBeat = SteadyClock::now() + settings.heartbeat;

  for (;;) {
    if (ctx.done() || !sameCaller()) return;
    logView log = readLog(store, owner, resume);
    // Events were dropped between the resume point and the oldest kept one,
    // or the point lies ahead of this workspace's counter.
    if (resume > log.counter || (log.oldest > 0 && log.oldest - 1 > resume)) {
      (void)send(snapshotFrame(log.counter));
      // With 5 as the oldest kept event, resume point 4 is still served, while 3 ends here because
      // event 4 is gone.
      return;
    }
    for (const workspace::taskEvent& event : log.events) {
      if (!send(taskFrame(event.id, event.task))) return;
    }

    for (;;) {
      const auto wait = nextBeat - SteadyClock::now();
      const bool changed = log.updates->wait(ctx, std::max(wait, SteadyClock::duration::zero()));
      if (ctx.done()) return;
      if (changed) break;
      if (SteadyClock::now() < nextBeat) continue;
      if (!sameCaller()) return;
      if (!send(heartbeatFrame(now()))) return;
      const auto at = SteadyClock::now();
      // Skips beats that a slow write has overrun: with a period of 10 s, a beat due at 10 and a
      // write done at 31, the next is due at 40.
      do nextBeat += settings.heartbeat;
      while (nextBeat <= at);
    }
    // The counter and not the last sent id, since the log may end with events of another owner.
    resume = log.counter;
  }
}

}  // namespace velk::sync
