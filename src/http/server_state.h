// Private: what the listener, the connection threads and the shutdown share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/server.h"

namespace velk::http::detail {

struct Conn {
  std::uint64_t id = 0;
  int fd = -1;
  SteadyClock::time_point acceptedAt;
  std::string peer;
  // A request's header has been read and its answer is not finished yet.
  std::atomic<bool> active = false;
  std::thread thread;

  // The hang-up watch; the connection's thread and the watcher use it.
  std::mutex watchMu;
  Context watchCtx;  // cancelled at a hang-up while armed
  bool armed = false;
  bool hungUp = false;      // the peer has half-closed; it never reopens
  bool registered = false;  // with the watcher's epoll set (connection's thread only)
};

struct ServerState {
  ServerState(Handler h, ServerOptions o);
  ~ServerState();

  // Marks the connection active; false when a shutdown has begun (close it).
  // No lock: the flags are ordered so that either the shutdown sees the
  // connection active and waits for it, or the connection sees the shutdown.
  bool beginRequest(Conn& conn);
  // Marks it idle again; false when a shutdown has begun (close it).
  bool endRequest(Conn& conn);
  bool shuttingDownNow() const { return shuttingDown.load(); }
  // Removes the connection once its thread is about to end.
  void connectionDone(const std::shared_ptr<Conn>& conn);

  // Cancels `ctx` when the peer hangs up, unless it sent more data first (a
  // pipelined request), until unwatch. The descriptor joins the watcher's
  // set once per connection.
  void watch(Conn& conn, Context ctx);
  void unwatch(Conn& conn);
  void watchLoop();
  // Joins the threads of connections that have ended.
  void reap();

  const Handler handler;
  const ServerOptions options;
  const Context base;         // ended by close()
  const Context shutdownCtx;  // ended when a shutdown begins

  std::mutex mu;
  std::condition_variable cv;
  int listenFd = -1;
  int wakeFd = -1;  // readable once a shutdown begins
  std::string address;
  bool serving = false;
  std::atomic<bool> shuttingDown = false;  // set under mu
  bool closed = false;
  std::unordered_map<std::uint64_t, std::shared_ptr<Conn>> conns;
  std::vector<std::thread> finished;
  std::uint64_t nextConnId = 1;
  std::atomic<int> active = 0;  // connections with a request in progress

  int epollFd = -1;
  int epollWakeFd = -1;
  std::thread watcher;

 private:
  void requestDone(Conn& conn);
};

}  // namespace velk::http::detail
