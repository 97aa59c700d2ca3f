/*
 * Accepts connections in serve() and gives each a thread of its own, while a watcher thread waits
 * on epoll and cancels the context of a request whose client hung up. All of them share one
 * ServerState, whose mutex mu guards the connection table, the listener and the handles of ended
 * threads. beginRequest and requestDone keep the count that shutdown() waits on. connectionDone
 * retires a connection and parks its thread handle for reap() to join; close() waits until the
 * table is empty.
 */
#include "http/server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "http/connection.h"
#include "http/messages.h"
#include "http/server_state.h"
#include "http/socket.h"

namespace velk::http {

namespace detail {

ServerState::ServerState(Handler h, ServerOptions o)
    : handler(std::move(h)), options(o), base(Context().withCancel()), shutdownCtx(Context().withCancel()) {
  wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epollWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  if (wakeFd < 0 || epollWakeFd < 0 || epollFd < 0) throw std::system_error(errno, std::system_category(), "eventfd");
  epoll_event ev{};
  ev.events = EPOLLIN;
  // Handle 0 is kept for the wake-up descriptor; watchLoop ends when it sees it.
  ev.data.u64 = 0;
  ::epoll_ctl(epollFd, EPOLL_CTL_ADD, epollWakeFd, &ev);
  // Started last: the loop needs epollFd, and a throw above must not leave a running thread
  // behind.
  watcher = std::thread([this] { watchLoop(); });
}

ServerState::~ServerState() {
  // The watcher uses epollFd and this object's members, so it is woken and joined before any
  // descriptor is closed.
  std::uint64_t one = 1;
  (void)!::write(epollWakeFd, &one, sizeof one);
  if (watcher.joinable()) watcher.join();
  if (listenFd >= 0) ::close(listenFd);
  ::close(wakeFd);
  ::close(epollWakeFd);
  ::close(epollFd);
}

bool ServerState::beginRequest(Conn& conn) {
  // The order matters: active is set before shuttingDown is read, while shutdown() sets the flag
  // before it reads active. So either the request is turned away here or shutdown() sees it as
  // active and spares its socket.
  conn.active.store(true);
  active.fetch_add(1);
  if (!shuttingDown.load()) return true;
  requestDone(conn);
  return false;
}

void ServerState::requestDone(Conn& conn) {
  // The exchange makes a second call harmless, so connectionDone can call this whether or not a
  // request was still open, and the count drops once per request.
  if (!conn.active.exchange(false)) return;
  // Only a shutdown waits for the count; it holds mu between its check and its wait.
  if (active.fetch_sub(1) == 1 && shuttingDown.load()) {
    std::lock_guard lock(mu);
    cv.notify_all();
  }
}

bool ServerState::endRequest(Conn& conn) {
  requestDone(conn);
  return !shuttingDown.load();
}

void ServerState::connectionDone(const std::shared_ptr<Conn>& conn) {
  requestDone(*conn);
  unwatch(*conn);
  if (conn->registered) ::epoll_ctl(epollFd, EPOLL_CTL_DEL, conn->fd, nullptr);
  {
    std::lock_guard lock(mu);
    conns.erase(conn->id);
    // A thread cannot join itself, so its handle is left for reap(). Erasing and parking happen in
    // one locked step: whoever finds conns empty also finds every handle in finished.
    finished.push_back(std::move(conn->thread));
    cv.notify_all();
  }
  // Nobody touches the descriptor once the connection is unregistered.
  ::close(conn->fd);
}

void ServerState::reap() {
  // The threads have left the connection code, so joining under the mutex
  // is brief; clearing keeps the room reserved for later handles.
  std::lock_guard lock(mu);
  for (auto& t : finished) {
    if (t.joinable()) t.join();
  }
  finished.clear();
}

namespace {
// Nothing left to read: the hang-up is not followed by a pipelined request.
bool nothingPending(int fd) {
  int pending = 0;
  return ::ioctl(fd, FIONREAD, &pending) != 0 || pending == 0;
}
}  // namespace

void ServerState::watch(Conn& conn, Context ctx) {
  if (!conn.registered) {
    // Edge-triggered on the hang-up alone: no wake-ups for data, and no
    // re-arming per request; a hang-up seen while unarmed is remembered.
    epoll_event ev{};
    ev.events = EPOLLRDHUP | EPOLLET;
    ev.data.u64 = conn.id;
    conn.registered = ::epoll_ctl(epollFd, EPOLL_CTL_ADD, conn.fd, &ev) == 0;
  }
  bool hungUp;
  {
    // The same mutex guards watchLoop's update, so a hang-up is either seen here as hungUp or
    // finds the connection armed. The edge is reported once, and without the flag a later request
    // would miss it.
    std::lock_guard lock(conn.watchMu);
    hungUp = conn.hungUp;
    if (!hungUp) {
      conn.watchCtx = ctx;
      conn.armed = true;
    }
  }
  if (hungUp && nothingPending(conn.fd)) ctx.cancel();
}

void ServerState::unwatch(Conn& conn) {
  // Declared before the lock, so the old context is released after the mutex is unlocked.
  Context dropped;
  std::lock_guard lock(conn.watchMu);
  conn.armed = false;
  std::swap(dropped, conn.watchCtx);
}

void ServerState::watchLoop() {
  epoll_event events[64];
  for (;;) {
    int n = ::epoll_wait(epollFd, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < n; ++i) {
      // A copy: epoll_event is packed, so its u64 may not be referenced in place.
      const std::uint64_t handle = events[i].data.u64;
      if (handle == 0) return;  // the state is being destroyed
      std::shared_ptr<Conn> conn;
      {
        // Events carry an id, not a pointer: one that arrives after its connection was erased
        // finds nothing. The shared_ptr keeps the Conn alive once mu is released.
        std::lock_guard lock(mu);
        auto it = conns.find(handle);
        if (it == conns.end()) continue;
        conn = it->second;
      }
      // Taken out under the lock but cancelled after it, so that whatever the cancellation sets
      // off does not run with watchMu held.
      Context gone;
      {
        // While armed the descriptor stays open: the connection unarms before closing it.
        std::lock_guard lock(conn->watchMu);
        conn->hungUp = true;
        if (conn->armed && nothingPending(conn->fd)) {
          conn->armed = false;
          std::swap(gone, conn->watchCtx);
        }
      }
      gone.cancel();
    }
  }
}

}  // namespace detail

namespace {

using detail::errnoText;

bool temporaryAcceptError(int err) {
  return err == EMFILE || err == ENFILE || err == ECONNABORTED || err == ENOBUFS || err == ENOMEM || err == EINTR;
}

// Errors of a connection that failed before accept returned it; the next one may be fine.
bool pendingNetworkError(int err) {
  // EAGAIN belongs here because the listener is non-blocking: a client may vanish between poll and
  // accept, and the loop simply polls again.
  return err == EAGAIN || err == EWOULDBLOCK || err == EPROTO || err == ENETDOWN || err == ENOPROTOOPT ||
         err == EHOSTDOWN || err == ENONET || err == EHOSTUNREACH || err == EOPNOTSUPP || err == ENETUNREACH;
}

Error closedError() { return Error(errServerClosed, std::string(messages::serviceClosed)); }

void wake(int fd) {
  std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

}  // namespace

Server::Server(Handler handler, ServerOptions options)
    : state_(std::make_shared<detail::ServerState>(std::move(handler), options)) {}

Server::~Server() { close(); }

Status Server::listen(std::string_view address) {
  std::string text(address);
  auto listenError = [&](std::string_view op, int err) {
    return fail(errNetwork, "listen tcp " + text + ": " + std::string(op) + (op.empty() ? "" : ": ") + errnoText(err));
  };
  // The last colon splits the address, so "[::1]:4280" gives host "[::1]" and port "4280"; the
  // brackets come off below.
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return fail(errNetwork, "listen tcp " + text + ": address " + text + ": missing port in address");
  }
  std::string host(address.substr(0, colon));
  std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned portNumber = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
  // The whole text must be digits: "80x" stops the parser early and is refused, as is 65536.
  if (port.empty() || ec != std::errc() || p != port.data() + port.size() || portNumber > 65535) {
    return fail(errNetwork, "listen tcp " + text + ": address " + port + ": invalid port");
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  bool anyHost = host.empty();
  // For every interface an IPv6 wildcard is tried first; with IPV6_V6ONLY turned off below it
  // takes IPv4 clients too. IPv4 alone is the fallback when that lookup fails.
  if (anyHost) hints.ai_family = AF_INET6;
  int gai = ::getaddrinfo(anyHost ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (gai != 0 && anyHost) {
    hints.ai_family = AF_INET;
    gai = ::getaddrinfo(nullptr, port.c_str(), &hints, &found);
  }
  if (gai != 0) return fail(errNetwork, "listen tcp " + text + ": lookup " + host + ": " + ::gai_strerror(gai));
  // A name with both families ("localhost") listens on its IPv4 address.
  const addrinfo* chosen = found;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && !anyHost) {
      chosen = a;
      break;
    }
  }
  int fd = ::socket(chosen->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    // Saved first, because the cleanup calls may overwrite errno.
    int err = errno;
    ::freeaddrinfo(found);
    return listenError("socket", err);
  }
  int on = 1, off = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (chosen->ai_family == AF_INET6 && anyHost) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (::bind(fd, chosen->ai_addr, chosen->ai_addrlen) != 0) {
    int err = errno;
    ::freeaddrinfo(found);
    ::close(fd);
    return listenError("bind", err);
  }
  ::freeaddrinfo(found);
  if (::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return listenError("listen", err);
  }
  // Asked back from the socket, since with port 0 the system has chosen the number.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);

  std::lock_guard lock(state_->mu);
  if (state_->shuttingDown) {
    ::close(fd);
    return fail(closedError());
  }
  if (state_->listenFd >= 0) ::close(state_->listenFd);
  state_->listenFd = fd;
  state_->address = detail::formatAddress(reinterpret_cast<sockaddr*>(&bound));
  return {};
}

std::string Server::address() const {
  std::lock_guard lock(state_->mu);
  return state_->address;
}

Status Server::serve() {
  auto keep = state_;  // the loop may still be waking up while the Server goes away
  auto& st = *keep;
  int listenFd;
  {
    std::lock_guard lock(st.mu);
    if (st.shuttingDown) return fail(closedError());
    if (st.listenFd < 0 || st.serving) return fail(Error(std::string(messages::noListenAddress)));
    st.serving = true;
    listenFd = st.listenFd;
  }
  // The one way out once serving is set: it gives up the listener, lets a later serve() start and
  // joins ended threads. The result is always a failure, errServerClosed when no other error is
  // given.
  auto stop = [&](std::optional<Error> err) -> Status {
    {
      std::lock_guard lock(st.mu);
      st.serving = false;
      if (st.listenFd >= 0) ::close(st.listenFd);
      st.listenFd = -1;
    }
    st.reap();
    return fail(err ? std::move(*err) : closedError());
  };

  std::chrono::milliseconds backoff{0};
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {st.wakeFd, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno != EINTR) return stop(Error(errNetwork, "accept tcp: " + errnoText(errno)));
    // Tested before accepting, so a shutdown wins over waiting clients. After an interrupted poll
    // revents is still 0, and the loop goes round again.
    if (fds[1].revents != 0 || st.shuttingDownNow()) return stop(std::nullopt);
    if (r <= 0) continue;

    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (temporaryAcceptError(err)) {
        // Waits run 5, 10, 20 and so on to 640, then 1000 ms. Polling wakeFd instead of sleeping
        // lets a shutdown cut the wait short.
        backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                       : std::min(backoff * 2, std::chrono::milliseconds(1000));
        pollfd w{st.wakeFd, POLLIN, 0};
        ::poll(&w, 1, static_cast<int>(backoff.count()));
        continue;
      }
      if (pendingNetworkError(err)) continue;
      return stop(Error(errNetwork, "accept tcp: " + errnoText(err)));
    }
    backoff = std::chrono::milliseconds(0);
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int keepIdle = 15;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepIdle, sizeof keepIdle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepIdle, sizeof keepIdle);

    // Ended threads are joined before each start, so that their stacks are
    // free for the new one.
    st.reap();
    bool started = false;
    try {
      auto conn = std::make_shared<detail::Conn>();
      conn->fd = fd;
      conn->acceptedAt = SteadyClock::now();
      conn->peer = detail::formatAddress(reinterpret_cast<sockaddr*>(&peer));
      std::lock_guard lock(st.mu);
      // Checked under mu, where shutdown() and close() set the flag: a connection is either in the
      // table when they walk it or is never started and gets closed below.
      if (!st.shuttingDown) {
        conn->id = st.nextConnId++;
        // Room for the thread's handle when it ends: an ending thread must not allocate.
        st.finished.reserve(st.finished.size() + st.conns.size() + 1);
        auto entry = st.conns.emplace(conn->id, conn).first;
        try {
          // Under the mutex, so that the thread cannot finish before its handle is stored.
          conn->thread = std::thread([state = keep, conn] { detail::serveConnection(state, conn); });
          started = true;
        } catch (...) {
          // No thread will run connectionDone for this entry, and close() would wait for it
          // forever.
          st.conns.erase(entry);
          throw;
        }
      }
    } catch (...) {  // NOLINT(bugprone-empty-catch): the comment below says why
      // Out of memory, threads or address space: this connection is refused.
    }
    if (!started) {
      ::close(fd);
      st.reap();
    }
  }
}

Status Server::shutdown(SteadyClock::time_point deadline) {
  auto& st = *state_;
  {
    std::lock_guard lock(st.mu);
    st.shuttingDown = true;
    // While serve() runs, the listener is left to its stop step, because poll may be using the
    // descriptor; wakeFd tells it to go.
    if (!st.serving && st.listenFd >= 0) {
      ::close(st.listenFd);
      st.listenFd = -1;
    }
    wake(st.wakeFd);
    for (auto& [id, conn] : st.conns) {
      // Shutting the socket down ends a blocked wait for the next request, while the descriptor
      // itself stays open until connectionDone closes it.
      if (!conn->active) ::shutdown(conn->fd, SHUT_RDWR);
    }
  }
  st.shutdownCtx.cancel();
  std::unique_lock lock(st.mu);
  // Waits for requests, not for connection threads; those may still be winding down when this
  // returns.
  if (!st.cv.wait_until(lock, deadline, [&] { return st.active.load() == 0; })) {
    return fail(Error::wrapped(errDeadlineExceeded, std::string(messages::shutdownTimedOut), deadlineError()));
  }
  return {};
}

void Server::close() {
  auto& st = *state_;
  {
    std::lock_guard lock(st.mu);
    st.shuttingDown = true;
    st.closed = true;
    if (!st.serving && st.listenFd >= 0) {
      ::close(st.listenFd);
      st.listenFd = -1;
    }
    wake(st.wakeFd);
    // Unlike shutdown(), this hits active connections too, so handlers blocked on their socket
    // come back.
    for (auto& [id, conn] : st.conns) ::shutdown(conn->fd, SHUT_RDWR);
  }
  st.base.cancel();
  st.shutdownCtx.cancel();
  {
    std::unique_lock lock(st.mu);
    st.cv.wait(lock, [&] { return st.conns.empty(); });
  }
  // With conns empty every handle is parked, so this joins the last threads. A repeated call, such
  // as the destructor's after an explicit close(), finds nothing to wait for.
  st.reap();
}

}  // namespace velk::http
