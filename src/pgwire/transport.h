// A TCP socket with optional TLS whose every wait honours a Context: its
// deadline, its cancellation (through an eventfd that the context's onDone
// callback signals) and an optional per-operation time-out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

struct ssl_st;
struct ssl_ctx_st;

namespace velk::pgwire {

// An eventfd that wakes a poll() when a context ends.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  int fd() const { return fd_; }
  // Signals the eventfd when `ctx` ends (at once if it already has).
  void arm(const Context& ctx);
  void disarm();

 private:
  void drain();
  int fd_ = -1;
  Context::Registration registration_;
};

// Waits until `fd` is ready for `events` (POLLIN/POLLOUT). Fails with the
// context's error when it ends, or errNetworkTimeout when `limit` passes
// first. `wakeFd` may be -1.
Status waitReady(int fd, short events, int wakeFd, const Context& ctx, std::optional<SteadyClock::time_point> limit);

struct TlsSettings {
  bool verifyChain = false;  // verify-ca, verify-full
  bool verifyHost = false;   // verify-full: host name or IP address in the certificate
  std::string caFile;        // empty: the system store
  std::string host;          // as the caller named the server
};

class Transport {
 public:
  explicit Transport(int fd);  // takes the connected socket
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Arms the wake-up for one operation; every wait until `disarm` ends with ctx.
  void arm(const Context& ctx) { waker_.arm(ctx); }
  void disarm() { waker_.disarm(); }
  void setOperationTimeout(std::optional<SteadyClock::duration> timeout) { opTimeout_ = timeout; }

  Status startTls(const Context& ctx, const TlsSettings& settings);
  bool tls() const { return ssl_ != nullptr; }

  Status writeAll(const Context& ctx, std::string_view data);
  // At least one byte, at most `capacity`; end of stream is errBrokenConnection.
  Result<std::size_t> readSome(const Context& ctx, char* buffer, std::size_t capacity);

  // Data or end of stream is waiting (checked without blocking).
  bool readable() const;
  void close();

 private:
  Status wait(const Context& ctx, short events, std::optional<SteadyClock::time_point> limit);
  std::optional<SteadyClock::time_point> limit() const;

  int fd_ = -1;
  ssl_ctx_st* sslCtx_ = nullptr;
  ssl_st* ssl_ = nullptr;
  Waker waker_;
  std::optional<SteadyClock::duration> opTimeout_;
};

// Arms a transport's wake-up for the length of one operation.
class ArmedOperation {
 public:
  ArmedOperation(Transport& t, const Context& ctx) : t_(t) { t_.arm(ctx); }
  ~ArmedOperation() { t_.disarm(); }
  ArmedOperation(const ArmedOperation&) = delete;
  ArmedOperation& operator=(const ArmedOperation&) = delete;

 private:
  Transport& t_;
};

}  // namespace velk::pgwire
