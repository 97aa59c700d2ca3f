// The task-event stream: an owner's task changes pushed as server-sent
// events. It replays the owner's events after a resume point, then waits for
// the repository's next save, and sends a heartbeat every period; when the
// resume point can no longer be served it asks the client to reload.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "workspace/records.h"
#include "workspace/repository.h"

namespace velk::sync {

// Where the frames of a stream go: each one written and flushed, the write
// given up at the deadline.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual Status send(std::string_view frame, SteadyClock::time_point deadline) = 0;
};

// The number of the last event the client has seen: the Last-Event-ID
// header when it is not empty, else the `after` value, as a decimal
// unsigned 64-bit number; anything else is 0, a number too large the
// largest value.
std::uint64_t resumePoint(std::string_view lastEventID, std::string_view after);

// The frames, exactly as sent.
std::string heartbeatFrame(std::string_view time);
std::string taskFrame(std::uint64_t id, const workspace::Task& task);
std::string snapshotFrame(std::uint64_t eventId);

struct EventStreamSettings {
  std::chrono::milliseconds heartbeat = std::chrono::seconds(10);
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(8);
};

// Runs the stream of `owner` until `ctx` ends, a write fails, the resume
// point cannot be served, or `sameCaller` (asked again at every wake and
// heartbeat) says the request no longer speaks for the owner.
void StreamTaskEvents(workspace::Repository& store, EventSink& sink, const std::string& owner, std::uint64_t resume,
                      const std::function<bool()>& sameCaller, const Context& ctx,
                      const EventStreamSettings& settings = {});

}  // namespace velk::sync
