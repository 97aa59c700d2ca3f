// Private: what the listener, the connection threads and the shutdown share.
#pragma once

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
  bool active = false;  // a request is being read or answered (guarded by ServerState::mu)
  std::thread thread;
};

struct ServerState {
  ServerState(Handler h, ServerOptions o);
  ~ServerState();

  // Marks the connection active; false when a shutdown has begun (close it).
  bool beginRequest(Conn& conn);
  // Marks it idle again; false when a shutdown has begun (close it).
  bool endRequest(Conn& conn);
  bool shuttingDownNow();
  // Removes the connection once its thread is about to end.
  void connectionDone(const std::shared_ptr<Conn>& conn);

  // Cancels `ctx` when the peer of `fd` hangs up, unless it sent more data
  // first (a pipelined request). Returns a handle for unwatch.
  std::uint64_t watch(int fd, Context ctx);
  void unwatch(int fd, std::uint64_t handle);
  void watchLoop();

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
  bool shuttingDown = false;
  bool closed = false;
  std::unordered_map<std::uint64_t, std::shared_ptr<Conn>> conns;
  std::vector<std::thread> finished;
  std::uint64_t nextConnId = 1;
  int active = 0;

  int epollFd = -1;
  int epollWakeFd = -1;
  std::thread watcher;
  struct Watched {
    int fd;
    Context ctx;
  };
  std::unordered_map<std::uint64_t, Watched> watched;
  std::uint64_t nextWatch = 1;
};

// Runs one connection from its first request to its close.
void serveConnection(const std::shared_ptr<ServerState>& state, const std::shared_ptr<Conn>& conn);

}  // namespace velk::http::detail
