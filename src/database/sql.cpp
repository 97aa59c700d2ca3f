/*
 * Lends database connections to callers and runs their statements, either one at a time on the
 * pool or inside a transaction that holds one connection until it ends. A call acquires a lease,
 * which takes an idle connection or opens a new one within the limit, and the lease's destructor
 * hands it back through release. One mutex guards the idle set and the counts, while opening and
 * closing connections happens with it unlocked. A background thread closes connections that stay
 * idle too long, and close must stop that thread before the pool is gone.
 */
#include "database/sql.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "database/messages.h"

namespace velk::database {

// The search covers the view's full length rather than stopping at a terminator, so "a", NUL, "b"
// with size 3 is refused.
Status checkQueryText(std::string_view sql) {
  if (std::memchr(sql.data(), '\0', sql.size()) != nullptr) return fail(std::string(messages::queryHasNul));
  return {};
}

namespace {
// A template because Queryer and Conn share no base class, yet both have a matching exec. If the
// second of three statements fails, affected holds one count, so its size, 1, is the index of the
// failed statement, and the third never runs.
template <class Runner>
BatchOutcome eachOf(const Context& ctx, Runner& r, std::span<const BatchStatement> statements) {
  BatchOutcome outcome;
  outcome.affected.reserve(statements.size());
  for (const BatchStatement& s : statements) {
    auto n = r.exec(ctx, s.sql, s.args);
    if (!n) {
      outcome.failure = std::move(n.error());
      break;
    }
    outcome.affected.push_back(*n);
  }
  return outcome;
}
}  // namespace

BatchOutcome execEach(const Context& ctx, Queryer& q, std::span<const BatchStatement> statements) {
  return eachOf(ctx, q, statements);
}

BatchOutcome Conn::execBatch(const Context& ctx, std::span<const BatchStatement> statements) {
  return eachOf(ctx, *this, statements);
}

// A one-row result is passed through untouched. For a longer one the first row is copied into a
// new result, columns first, because cell positions are computed from the column count. NULL cells
// are carried over as NULL, not as empty text.
Result<QueryResult> Queryer::queryRow(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) {
  auto result = query(ctx, sql, args);
  if (!result) return result;
  if (result->empty()) return fail(errNoRows, std::string(messages::queryNoRows));
  if (result->rowCount() == 1) return result;
  QueryResult first;
  for (const ResultColumn& c : result->columns()) first.addColumn(c);
  first.addRow();
  for (std::size_t col = 0; col < result->columnCount(); ++col) {
    auto v = result->value(0, col);
    if (v) first.appendCell(*v);
    else first.appendNull();
  }
  return first;
}

namespace {

Error poolClosedError() { return Error(errBrokenConnection, std::string(messages::poolClosed)); }
Error txDoneError() { return Error(std::string(messages::transactionDone)); }

class PoolImpl;

// One connection taken from the pool; given back on destruction.
class Lease {
 public:
  Lease(std::shared_ptr<PoolImpl> pool, std::unique_ptr<Conn> conn) : pool_(std::move(pool)), conn_(std::move(conn)) {}
  Lease(Lease&&) = default;
  // Assigning over a lease would drop its connection without passing through release, leaving
  // open_ one too high.
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  Conn& operator*() const { return *conn_; }
  Conn* operator->() const { return conn_.get(); }
  // The connection is closed when given back instead of kept (its state is unknown).
  void discard() { discarded_ = true; }

 private:
  // Shared ownership keeps the pool alive until the last lease is back, even if its other owners
  // have let go.
  std::shared_ptr<PoolImpl> pool_;
  std::unique_ptr<Conn> conn_;
  bool discarded_ = false;
};

class PoolImpl final : public Pool, public std::enable_shared_from_this<PoolImpl> {
 public:
  PoolImpl(Connector connector, PoolLimits limits) : connector_(std::move(connector)), limits_(limits) {
    // With maxOpen 4 and maxIdle 10, maxIdle becomes 4. A maxOpen of zero or less means no limit
    // on open connections, so maxIdle is then left as given.
    if (limits_.maxOpen > 0 && limits_.maxIdle > limits_.maxOpen) limits_.maxIdle = limits_.maxOpen;
  }
  ~PoolImpl() override { close(); }

  Result<Lease> acquire(const Context& ctx);
  void release(std::unique_ptr<Conn> conn, bool discarded);

  Result<QueryResult> query(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    if (auto ok = checkQueryText(sql); !ok) return std::unexpected(ok.error());
    auto lease = acquire(ctx);
    if (!lease) return std::unexpected(lease.error());
    // The result is fully buffered, so the lease can return the connection as soon as this call
    // ends.
    return (*lease)->query(ctx, sql, args);
  }
  Result<std::int64_t> exec(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    if (auto ok = checkQueryText(sql); !ok) return std::unexpected(ok.error());
    auto lease = acquire(ctx);
    if (!lease) return std::unexpected(lease.error());
    return (*lease)->exec(ctx, sql, args);
  }
  // Sends no statement: obtaining a lease is the whole test, and an idle connection satisfies it
  // without opening another.
  Status ping(const Context& ctx) override {
    auto lease = acquire(ctx);
    if (!lease) return std::unexpected(lease.error());
    return {};
  }
  Result<std::unique_ptr<Tx>> begin(const Context& ctx, const TxOptions& options) override;
  void close() override;
  int openCount() const override {
    std::lock_guard lock(mu_);
    return open_;
  }
  int maxOpenSeen() const override {
    std::lock_guard lock(mu_);
    return maxOpenSeen_;
  }

 private:
  struct Idle {
    std::unique_ptr<Conn> conn;
    SteadyClock::time_point since;
  };

  // Moves idle connections past their idle time into `out` (closed by the caller, unlocked).
  void takeExpiredLocked(SteadyClock::time_point now, std::vector<std::unique_ptr<Conn>>& out);
  // Idle connections beyond the limit, kept for waiters that have since gone.
  void takeSurplusLocked(std::vector<std::unique_ptr<Conn>>& out);
  void startReaperLocked();
  void reap();

  Connector connector_;
  PoolLimits limits_;
  mutable std::mutex mu_;
  std::condition_variable freed_;   // a connection was released or a slot freed
  std::condition_variable reaper_;  // idle set changed or pool closed
  std::deque<Idle> idle_;           // most recently used at the back
  // Leased connections count too. It is raised before connecting and lowered when a connection is
  // picked for closing, always under mu_.
  int open_ = 0;                    // open plus being opened
  int maxOpenSeen_ = 0;
  int waiters_ = 0;
  bool closed_ = false;
  std::thread reaperThread_;
};

// A moved-from lease has null members and does nothing here, so each connection is released once.
Lease::~Lease() {
  if (pool_ && conn_) pool_->release(std::move(conn_), discarded_);
}

void closeAll(std::vector<std::unique_ptr<Conn>>& conns) {
  for (auto& c : conns) c->close();
  conns.clear();
}

// Loops until it has a connection, a free slot to open one, or a reason to give up. Each wake-up
// checks everything again, since another caller may have taken what was freed.
Result<Lease> PoolImpl::acquire(const Context& ctx) {
  if (auto err = ctx.err()) return std::unexpected(*err);
  // Registered before the mutex is taken: the callback locks it and runs at
  // once when the context has already ended.
  Context::Registration wake = ctx.onDone([this] {
    // Taking the mutex means the notification cannot fall between a waiter's check of the context
    // and its wait, where it would be lost.
    std::lock_guard lock(mu_);
    freed_.notify_all();
  });
  std::vector<std::unique_ptr<Conn>> toClose;
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) {
      lock.unlock();
      closeAll(toClose);
      return std::unexpected(poolClosedError());
    }
    if (auto err = ctx.err()) {
      lock.unlock();
      closeAll(toClose);
      return std::unexpected(*err);
    }
    takeExpiredLocked(SteadyClock::now(), toClose);
    while (!idle_.empty()) {
      // Taking from the back reuses the most recently used connection and lets those at the front
      // age out.
      std::unique_ptr<Conn> conn = std::move(idle_.back().conn);
      idle_.pop_back();
      if (conn->broken() || conn->stale()) {
        --open_;
        toClose.push_back(std::move(conn));
        continue;
      }
      lock.unlock();
      closeAll(toClose);
      return Lease(shared_from_this(), std::move(conn));
    }
    if (limits_.maxOpen <= 0 || open_ < limits_.maxOpen) {
      // The slot is claimed before unlocking, so callers connecting at the same time cannot pass
      // the limit: with maxOpen 4 and open_ at 3, this caller makes it 4 and the next one waits.
      ++open_;
      maxOpenSeen_ = std::max(maxOpenSeen_, open_);
      lock.unlock();
      closeAll(toClose);
      auto conn = connector_(ctx);
      if (!conn) {
        std::lock_guard relock(mu_);
        // A failed connect gives its slot back and wakes a waiter, which may then try to open its
        // own.
        --open_;
        freed_.notify_one();
        return std::unexpected(conn.error());
      }
      return Lease(shared_from_this(), std::move(*conn));
    }
    ++waiters_;
    freed_.wait(lock);
    --waiters_;
  }
}

void PoolImpl::release(std::unique_ptr<Conn> conn, bool discarded) {
  std::unique_lock lock(mu_);
  // A waiter gets the connection even when the idle set is full.
  bool keep =
      !discarded && !closed_ && !conn->broken() && (static_cast<int>(idle_.size()) < limits_.maxIdle || waiters_ > 0);
  if (keep) {
    idle_.push_back({std::move(conn), SteadyClock::now()});
    startReaperLocked();
    reaper_.notify_all();
    freed_.notify_one();
    return;
  }
  --open_;
  freed_.notify_one();
  lock.unlock();
  conn->close();
}

// Entries are added at the back with the current time, so the front is the oldest and the scan can
// stop at the first one still fresh. The comparison includes equality because the reaper wakes at
// exactly since plus idleTime.
void PoolImpl::takeExpiredLocked(SteadyClock::time_point now, std::vector<std::unique_ptr<Conn>>& out) {
  while (!idle_.empty() && now - idle_.front().since >= limits_.idleTime) {
    out.push_back(std::move(idle_.front().conn));
    idle_.pop_front();
    --open_;
  }
}

void PoolImpl::takeSurplusLocked(std::vector<std::unique_ptr<Conn>>& out) {
  while (static_cast<int>(idle_.size()) > std::max(limits_.maxIdle, 0) && waiters_ == 0) {
    out.push_back(std::move(idle_.front().conn));
    idle_.pop_front();
    --open_;
  }
}

// The thread starts with the first connection kept, so a pool that never keeps one has no thread.
void PoolImpl::startReaperLocked() {
  if (reaperThread_.joinable()) return;
  reaperThread_ = std::thread([this] { reap(); });
}

// Closes idle connections once their idle time has passed, without waiting
// for the next use of the pool.
void PoolImpl::reap() {
  std::unique_lock lock(mu_);
  while (!closed_) {
    std::vector<std::unique_ptr<Conn>> expired;
    takeExpiredLocked(SteadyClock::now(), expired);
    takeSurplusLocked(expired);
    if (!expired.empty()) {
      freed_.notify_all();
      lock.unlock();
      closeAll(expired);
      lock.lock();
      // The mutex was released while closing, so closed_ and the idle set are examined afresh
      // before sleeping.
      continue;
    }
    // An empty set has no front entry to take a deadline from, so the thread sleeps until release
    // or close notifies it.
    if (idle_.empty()) reaper_.wait(lock);
    else reaper_.wait_until(lock, idle_.front().since + limits_.idleTime);
  }
}

void PoolImpl::close() {
  std::vector<std::unique_ptr<Conn>> conns;
  std::thread reaper;
  {
    std::lock_guard lock(mu_);
    // Makes repeated calls harmless, including the one from the destructor after an explicit
    // close.
    if (closed_) return;
    closed_ = true;
    for (auto& i : idle_) conns.push_back(std::move(i.conn));
    open_ -= static_cast<int>(idle_.size());
    idle_.clear();
    reaper = std::move(reaperThread_);
    reaper_.notify_all();
    freed_.notify_all();
  }
  // Joined with the mutex released, because reap must take it again to see closed_ and leave its
  // loop.
  if (reaper.joinable()) {
    if (reaper.get_id() == std::this_thread::get_id()) reaper.detach();
    else reaper.join();
  }
  closeAll(conns);
}

// An empty lease_ marks a finished transaction: later calls return the done error and the
// destructor has nothing to undo.
class TxImpl final : public Tx {
 public:
  explicit TxImpl(Lease lease) : lease_(std::move(lease)) {}
  ~TxImpl() override {
    if (!lease_) return;
    // An unfinished transaction is rolled back; a connection whose rollback
    // failed is in an unknown state and is not kept.
    Context ctx = Context().withTimeout(std::chrono::seconds(10));
    if (!(*lease_)->broken() && !(*lease_)->rollback(ctx)) lease_->discard();
    lease_.reset();
  }

  Result<QueryResult> query(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    if (!lease_) return std::unexpected(txDoneError());
    if (auto ok = checkQueryText(sql); !ok) return std::unexpected(ok.error());
    return (*lease_)->query(ctx, sql, args);
  }
  Result<std::int64_t> exec(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    if (!lease_) return std::unexpected(txDoneError());
    if (auto ok = checkQueryText(sql); !ok) return std::unexpected(ok.error());
    return (*lease_)->exec(ctx, sql, args);
  }
  BatchOutcome execBatch(const Context& ctx, std::span<const BatchStatement> statements) override {
    if (!lease_) return {{}, txDoneError()};
    return (*lease_)->execBatch(ctx, statements);
  }
  Status commit(const Context& ctx) override {
    if (!lease_) return std::unexpected(txDoneError());
    Status s = (*lease_)->commit(ctx);
    lease_.reset();
    return s;
  }
  Status rollback(const Context& ctx) override {
    if (!lease_) return std::unexpected(txDoneError());
    Status s = (*lease_)->rollback(ctx);
    if (!s) lease_->discard();
    lease_.reset();
    return s;
  }

 private:
  std::optional<Lease> lease_;
};

// The transaction occupies its slot until it finishes. With maxOpen 1, a query on the pool itself
// meanwhile waits until the transaction ends or the query's context does.
Result<std::unique_ptr<Tx>> PoolImpl::begin(const Context& ctx, const TxOptions& options) {
  auto lease = acquire(ctx);
  if (!lease) return std::unexpected(lease.error());
  if (Status s = (*lease)->begin(ctx, options); !s) {
    lease->discard();  // a half-set isolation level must not leak into the next use
    return std::unexpected(s.error());
  }
  return std::make_unique<TxImpl>(std::move(*lease));
}

}  // namespace

std::shared_ptr<Pool> Pool::create(Connector connector, PoolLimits limits) {
  return std::make_shared<PoolImpl>(std::move(connector), limits);
}

}  // namespace velk::database
