/*
 * Moves bytes over a socket, plain or through TLS, so that a blocked operation can be ended by its
 * context, a deadline or the operation's own timeout. The handshake, reads and writes share one
 * pattern: try the call, and if it would block, poll the socket together with the waker's eventfd,
 * then try again. The time limit is fixed once when an operation starts, so its retries share it
 * instead of starting afresh. Whether `ssl_` is set chooses between the TLS and the plain path.
 */
#include "pgwire/transport.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "pgwire/errors.h"
#include "pgwire/messages.h"

namespace velk::pgwire {

namespace {

// Takes the oldest queued error and drops the rest. SSL_get_error looks at this per-thread queue,
// so leftovers could make a later call seem to have failed.
std::string sslErrorText() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(messages::unknownError);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

Error closedError() { return Error(errBrokenConnection, std::string(messages::closedByServer)); }

Error socketError(std::string_view what, int err) {
  return Error(errNetwork, messages::withCause(what, std::strerror(err)));
}

bool isIpAddress(const std::string& host) {
  // Sized for an IPv6 address (16 bytes), which also holds an IPv4 one (4 bytes).
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

Waker::Waker() {
  // Non-blocking, because drain() reads until the counter is empty and would otherwise hang on the
  // last read.
  fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ < 0) throw std::runtime_error("eventfd failed");
}

Waker::~Waker() {
  // The callback writes to this descriptor number, so it must be unregistered before the number is
  // closed and can be reused.
  registration_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void Waker::arm(const Context& ctx) {
  // The old registration goes before the drain; the other way round, the earlier context could
  // leave a wake-up behind for the new one.
  registration_.reset();
  drain();
  int fd = fd_;
  registration_ = ctx.onDone([fd] {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  });
}

void Waker::disarm() {
  registration_.reset();
  drain();
}

void Waker::drain() {
  std::uint64_t value;
  // One read returns the whole eventfd counter and resets it to zero; the next fails with EAGAIN
  // and ends the loop.
  while (::read(fd_, &value, sizeof value) > 0) {
  }
}

// Waits until the socket has something to report. The earlier of the context's deadline and
// `limit` applies, and it decides the error: with a deadline in 5 s and a limit in 2 s,
// errNetworkTimeout comes after 2 s; with the deadline in 1 s, the context's error does. A tie
// counts as the context's.
Status waitReady(int fd, short events, int wakeFd, const Context& ctx, std::optional<SteadyClock::time_point> limit) {
  for (;;) {
    if (auto err = ctx.err()) return fail(*err);
    std::optional<SteadyClock::time_point> until = ctx.deadline();
    bool limitFirst = false;
    if (limit && (!until || *limit < *until)) {
      until = limit;
      limitFirst = true;
    }
    // Without a deadline or a limit, -1 lets poll wait indefinitely.
    int timeoutMs = -1;
    if (until) {
      auto left = *until - SteadyClock::now();
      if (left <= SteadyClock::duration::zero()) {
        if (limitFirst) return fail(errNetworkTimeout, std::string(messages::responseTimedOut));
        // The deadline can have passed by this clock before the context itself reports it, hence
        // the fallback.
        return fail(ctx.err().value_or(deadlineError()));
      }
      // Round up so that a wait never ends just before its limit.
      timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(socketError(messages::waitFailed, errno));
    }
    if (n == 0) continue;  // the loop head reports which limit passed
    // Looked at before the socket, so an ended context wins when both are ready. A wake-up without
    // a context error just starts another round.
    if (wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) {
      if (auto err = ctx.err()) return fail(*err);
      continue;
    }
    // Errors and hang-ups count as ready too: the caller's next read or write then reports the
    // actual failure.
    if (fds[0].revents != 0) return {};
  }
}

Transport::Transport(int fd) : fd_(fd) {}

Transport::~Transport() { close(); }

// Can be called repeatedly, as when the destructor follows an explicit close: each handle is
// cleared once released. SSL_free leaves the descriptor open because SSL_set_fd does not take
// ownership of it.
void Transport::close() {
  if (ssl_ != nullptr) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (sslCtx_ != nullptr) {
    SSL_CTX_free(sslCtx_);
    sslCtx_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool Transport::readable() const {
  // A closed transport counts as readable so that the caller goes on to read and gets the closed
  // error.
  if (fd_ < 0) return true;
  // Bytes OpenSSL has already decrypted are no longer in the socket, so poll alone would miss
  // them.
  if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::optional<SteadyClock::time_point> Transport::limit() const {
  if (!opTimeout_) return std::nullopt;
  return SteadyClock::now() + *opTimeout_;
}

Status Transport::wait(const Context& ctx, short events, std::optional<SteadyClock::time_point> limit) {
  return waitReady(fd_, events, waker_.fd(), ctx, limit);
}

// On failure, what was created stays in `ssl_` and `sslCtx_` until close() frees it.
Status Transport::startTls(const Context& ctx, const TlsSettings& settings) {
  sslCtx_ = SSL_CTX_new(TLS_client_method());
  if (sslCtx_ == nullptr) return fail(errTLS, messages::withCause(messages::tlsUnestablished, sslErrorText()));
  SSL_CTX_set_min_proto_version(sslCtx_, TLS1_2_VERSION);
  if (settings.verifyChain) {
    int ok = settings.caFile.empty() ? SSL_CTX_set_default_verify_paths(sslCtx_)
                                     : SSL_CTX_load_verify_locations(sslCtx_, settings.caFile.c_str(), nullptr);
    if (ok != 1) return fail(errTLS, messages::withCause(messages::caUnreadable, sslErrorText()));
    SSL_CTX_set_verify(sslCtx_, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(sslCtx_, SSL_VERIFY_NONE, nullptr);
  }
  ssl_ = SSL_new(sslCtx_);
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) {
    return fail(errTLS, messages::withCause(messages::tlsUnestablished, sslErrorText()));
  }
  bool ip = isIpAddress(settings.host);
  // The server name extension carries host names only, not IP addresses.
  if (!ip && !settings.host.empty()) SSL_set_tlsext_host_name(ssl_, settings.host.c_str());
  if (settings.verifyHost) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    // Must be set before the handshake, during which OpenSSL does the comparison. An address is
    // matched against the certificate's IP entries, a name against its host names.
    int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, settings.host.c_str())
                : X509_VERIFY_PARAM_set1_host(param, settings.host.c_str(), settings.host.size());
    if (ok != 1) return fail(errTLS, std::string(messages::hostCheckUnset));
  }
  auto until = limit();
  for (;;) {
    int rc = SSL_connect(ssl_);
    if (rc == 1) return {};
    int err = SSL_get_error(ssl_, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      // The direction comes from OpenSSL, since a handshake step may need to read or to write.
      if (auto st = wait(ctx, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until); !st) return st;
      continue;
    }
    // Asked first because it names the reason a certificate was refused, which the general
    // handshake error would hide.
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return fail(errTLS, messages::withCause(messages::certificateRejected, X509_verify_cert_error_string(verify)));
    }
    // Peeking leaves the entry in the queue for sslErrorText() below. A system-level failure with
    // nothing queued is taken as the server closing the connection.
    if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return fail(closedError());
    return fail(errTLS, messages::withCause(messages::tlsHandshakeFailed, sslErrorText()));
  }
}

// Returns success only when all bytes were handed over. After a failure part of `data` may already
// be sent, so repeating the call could send the same bytes twice.
Status Transport::writeAll(const Context& ctx, std::string_view data) {
  if (fd_ < 0) return fail(closedError());
  auto until = limit();
  while (!data.empty()) {
    if (ssl_ != nullptr) {
      std::size_t written = 0;
      // After a would-block result OpenSSL expects the same data again, so the view advances only
      // on success.
      int rc = SSL_write_ex(ssl_, data.data(), data.size(), &written);
      if (rc == 1) {
        data.remove_prefix(written);
        continue;
      }
      int err = SSL_get_error(ssl_, rc);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (auto st = wait(ctx, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until); !st) return st;
        continue;
      }
      if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return fail(socketError(messages::sendFailed, errno));
      return fail(errNetwork, messages::withCause(messages::sendFailed, sslErrorText()));
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // could end the process.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto st = wait(ctx, POLLOUT, until); !st) return st;
      continue;
    }
    return fail(socketError(messages::sendFailed, errno));
  }
  return {};
}

// Returns as soon as some bytes arrive, possibly fewer than `capacity`. The end of the stream is
// an error, not a count of zero; `capacity` must be above zero, since recv would return 0 for an
// empty buffer and look like that end.
Result<std::size_t> Transport::readSome(const Context& ctx, char* buffer, std::size_t capacity) {
  if (fd_ < 0) return fail(closedError());
  auto until = limit();
  for (;;) {
    if (ssl_ != nullptr) {
      std::size_t got = 0;
      int rc = SSL_read_ex(ssl_, buffer, capacity, &got);
      if (rc == 1) return got;
      int err = SSL_get_error(ssl_, rc);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (auto st = wait(ctx, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until); !st) return fail(st.error());
        continue;
      }
      // Covers both an orderly TLS shutdown and a connection that ends without one.
      if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
        ERR_clear_error();
        return fail(closedError());
      }
      return fail(errNetwork, messages::withCause(messages::receiveFailed, sslErrorText()));
    }
    ssize_t n = ::recv(fd_, buffer, capacity, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return fail(closedError());
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto st = wait(ctx, POLLIN, until); !st) return fail(st.error());
      continue;
    }
    // A reset is reported like an orderly close, so callers see one error for a server that went
    // away.
    if (errno == ECONNRESET) return fail(closedError());
    return fail(socketError(messages::receiveFailed, errno));
  }
}

}  // namespace velk::pgwire
