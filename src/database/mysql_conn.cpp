/*
 * Speaks the MySQL protocol through the connector's non-blocking calls, so that a cancelled
 * context or a socket time limit can end a wait. openMySQLConn sets the options and connects;
 * after that each public call builds an Operation, whose drive polls the socket between the
 * connector's _start and _cont steps. Statements without arguments go as text through textRun,
 * those with arguments through prepared statements. Client errors, cancellations and time-outs set
 * broken_, which is never cleared, and later calls are then refused. A connection serves one call
 * at a time.
 */
#include "database/mysql_conn.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

#include "database/messages.h"
#include "database/mysql_result_text.h"

namespace velk::database {

// The protocol uses one type code for binary and character data, and character set 63 tells them
// apart: MYSQL_TYPE_BLOB is "BLOB" with 63 and "TEXT" with 45. An unknown type gives an empty
// name, not an error.
std::string mysqlTypeName(int fieldType, unsigned flags, unsigned charsetNumber) {
  constexpr unsigned binaryCharset = 63;
  const bool isUnsigned = (flags & UNSIGNED_FLAG) != 0;
  const bool binary = charsetNumber == binaryCharset;
  switch (fieldType) {
    case MYSQL_TYPE_BIT: return "BIT";
    case MYSQL_TYPE_BLOB: return binary ? "BLOB" : "TEXT";
    case MYSQL_TYPE_TINY_BLOB: return binary ? "TINYBLOB" : "TINYTEXT";
    case MYSQL_TYPE_MEDIUM_BLOB: return binary ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case MYSQL_TYPE_LONG_BLOB: return binary ? "LONGBLOB" : "LONGTEXT";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return "DATE";
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2: return "DATETIME";
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2: return "TIMESTAMP";
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2: return "TIME";
    case MYSQL_TYPE_YEAR: return "YEAR";
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
    case MYSQL_TYPE_FLOAT: return "FLOAT";
    case MYSQL_TYPE_DOUBLE: return "DOUBLE";
    case MYSQL_TYPE_TINY: return isUnsigned ? "UNSIGNED TINYINT" : "TINYINT";
    case MYSQL_TYPE_SHORT: return isUnsigned ? "UNSIGNED SMALLINT" : "SMALLINT";
    case MYSQL_TYPE_INT24: return isUnsigned ? "UNSIGNED MEDIUMINT" : "MEDIUMINT";
    case MYSQL_TYPE_LONG: return isUnsigned ? "UNSIGNED INT" : "INT";
    case MYSQL_TYPE_LONGLONG: return isUnsigned ? "UNSIGNED BIGINT" : "BIGINT";
    case MYSQL_TYPE_JSON: return "JSON";
    case MYSQL_TYPE_ENUM: return "ENUM";
    case MYSQL_TYPE_SET: return "SET";
    case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
    case MYSQL_TYPE_NULL: return "NULL";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING: return binary ? "VARBINARY" : "VARCHAR";
    // ENUM and SET columns arrive in results as plain strings with a flag, so the flags are tested
    // before the character set.
    case MYSQL_TYPE_STRING:
      if (flags & ENUM_FLAG) return "ENUM";
      if (flags & SET_FLAG) return "SET";
      return binary ? "BINARY" : "CHAR";
    default: return "";
  }
}

namespace {

using std::chrono::milliseconds;

// Server error numbers lie outside the connector's own ranges.
bool isClientErrno(unsigned n) { return (n >= 2000 && n < 3000) || (n >= 5000 && n < 6000); }

// The client errors reported as errNetwork. Other client errors break the connection too, but
// under another kind.
bool isNetworkErrno(unsigned n) {
  switch (n) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_SSL_CONNECTION_ERROR:
    case CR_SERVER_HANDSHAKE_ERR:
    case CR_IPSOCK_ERROR:
    case CR_TCP_CONNECTION: return true;
    default: return false;
  }
}

Error brokenError() { return Error(errBrokenConnection, std::string(messages::connectionBroken)); }
Error ioTimeoutError() { return Error(errNetworkTimeout, std::string(messages::networkTimedOut)); }

// Writes to a socket whose peer has gone must not end the process: SIGPIPE
// is blocked on this thread for the call and a signal it raised is taken
// back before unblocking.
class SigpipeGuard {
 public:
  // A SIGPIPE that was pending before the call belongs to someone else. It is noted here so that
  // the destructor does not swallow it.
  SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGPIPE);
        timespec zero{0, 0};
        // The zero time-out takes the pending signal without waiting; an interrupted call is
        // repeated.
        while (sigtimedwait(&only, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    // Must come after the signal is taken: unblocking with SIGPIPE still pending would deliver it.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  // A copy would restore the signal mask a second time.
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool wasPending_ = false;
};

// mysql_library_init must not run in two threads at once, so the first open does it for the
// process.
std::once_flag libraryOnce;

class MySQLConn;
struct ParamBinds;

// One call of the public interface: watches the caller's context and the
// socket time limits for every wait of the connector inside it.
class Operation {
 public:
  Operation(MySQLConn& conn, const Context& ctx);
  // The callback refers to the connection, so it is removed first, before the signal guard and the
  // other members go.
  ~Operation() { registration_.reset(); }

  // Drives a started non-blocking call until it completes. `status` is what
  // its _start function returned; `cont` takes the ready events.
  template <class Cont>
  void drive(int status, Cont&& cont, std::optional<SteadyClock::time_point> phaseDeadline = std::nullopt);

  // The error to report for a failed connector call.
  Error failure(const Error& driverError);
  // Also true after a call that succeeded: the context may end just as the last reply arrives.
  // Callers test it then, because the socket has been shut down.
  bool interrupted() const;

 private:
  MySQLConn& conn_;
  const Context& ctx_;
  SigpipeGuard sigpipe_;
  Context::Registration registration_;
};

// Owns the MYSQL handle from construction until close. The context's callback touches just the two
// atomics; the other fields belong to the thread making the call.
class MySQLConn final : public Conn {
 public:
  MySQLConn(MYSQL* m, const MySQLSettings& s) : m_(m), readTimeout_(s.readTimeout), writeTimeout_(s.writeTimeout) {}
  ~MySQLConn() override { close(); }

  Result<QueryResult> query(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override;
  Result<std::int64_t> exec(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override;
  BatchOutcome execBatch(const Context& ctx, std::span<const BatchStatement> statements) override;
  Status begin(const Context& ctx, const TxOptions& options) override;
  Status commit(const Context& ctx) override { return simple(ctx, "COMMIT"); }
  Status rollback(const Context& ctx) override { return simple(ctx, "ROLLBACK"); }
  bool broken() const override { return broken_; }
  bool stale() override;
  void close() override;

  Status connect(const Context& ctx, const MySQLSettings& s, MySQLTLS tls);

 private:
  friend class Operation;

  // A context that is already done is reported without marking the connection, since nothing has
  // been sent and it can still be used.
  Status usable(const Context& ctx) const {
    if (m_ == nullptr || broken_) return std::unexpected(brokenError());
    if (auto err = ctx.err()) return std::unexpected(*err);
    return {};
  }
  // Error of the last connector call on the connection; marks it broken
  // when the failure was not the server's.
  Error connError();
  // The connector keeps the error of a prepared statement on the statement handle, so connError
  // would not find it.
  Error stmtError(MYSQL_STMT* st);
  Error classify(unsigned n, const char* sqlstate, const char* text);

  Status simple(const Context& ctx, std::string_view sql);
  Status textRun(Operation& op, std::string_view sql, QueryResult* out, std::int64_t* affected);
  // A statement with arguments: bound (paramBinds), prepared and executed,
  // then its rows fetched.
  Status preparedRun(Operation& op, std::string_view sql, std::span<const SqlArg> args, QueryResult* out,
                     std::int64_t* affected);
  Status preparedExecute(Operation& op, MYSQL_STMT* st, std::string_view sql, ParamBinds& params);
  Status preparedBoundRun(Operation& op, MYSQL_STMT* st, ParamBinds& params);
  // The affected rows of an executed statement, its rows (if any) read and dropped.
  Status preparedAffected(Operation& op, MYSQL_STMT* st, std::int64_t* affected);
  Status preparedFetch(Operation& op, MYSQL_STMT* st, MYSQL_RES* meta, QueryResult& out);
  Status drainResults(Operation& op);

  // Connecting creates the socket in the middle of a call. This side stores fd_ and then reads
  // interrupted_, while the callback sets interrupted_ and then reads fd_, so at least one of them
  // sees the other's value and shuts the socket. In the opposite order an interruption during
  // connect could be missed.
  void updateSocket() {
    int fd = static_cast<int>(mysql_get_socket(m_));
    if (fd != fd_.load()) {
      fd_.store(fd);
      if (interrupted_.load() && fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
  }

  MYSQL* m_;
  milliseconds readTimeout_;
  milliseconds writeTimeout_;
  bool broken_ = false;
  // Set when our own limit passes, which tells a time-out apart from the lost connection the
  // connector then reports.
  bool timedOut_ = false;
  // -1 while there is no socket: before connecting and after close.
  std::atomic<int> fd_{-1};
  std::atomic<bool> interrupted_{false};
};

// The flags are cleared before the callback is registered. The other way round, an interruption
// arriving at once would be wiped out.
Operation::Operation(MySQLConn& conn, const Context& ctx) : conn_(conn), ctx_(ctx) {
  conn_.interrupted_.store(false);
  conn_.timedOut_ = false;
  registration_ = ctx.onDone([&c = conn_] {
    c.interrupted_.store(true);
    int fd = c.fd_.load();
    // Shut down, not closed: the descriptor stays the connector's, and a poll waiting on it wakes
    // up.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  });
}

bool Operation::interrupted() const { return conn_.interrupted_.load() || conn_.timedOut_; }

// `status` holds the events the connector waits for, and 0 means that the call is complete. Errors
// are not returned here; they are left in the result variable the caller passed to _start and
// _cont. The loop runs on after an interruption, since the connector has to finish its call before
// the handle can be used or freed.
template <class Cont>
void Operation::drive(int status, Cont&& cont, std::optional<SteadyClock::time_point> phaseDeadline) {
  conn_.updateSocket();
  while (status != 0) {
    int fd = conn_.fd_.load();
    short events = 0;
    if (status & MYSQL_WAIT_READ) events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE) events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
    SteadyClock::time_point limit;
    // With a phase deadline the whole call shares one limit. Otherwise the clock restarts at each
    // wait, so a long result may take longer than readTimeout in total as long as data keeps
    // coming.
    if (phaseDeadline) {
      limit = *phaseDeadline;
    } else {
      limit = SteadyClock::now() + ((status & MYSQL_WAIT_WRITE) ? conn_.writeTimeout_ : conn_.readTimeout_);
    }
    // The connector may ask for a shorter wait of its own: with a read limit of 30 s and a request
    // for 5 s, the poll ends after 5 s.
    if ((status & MYSQL_WAIT_TIMEOUT) != 0) {
      limit = std::min(limit, SteadyClock::now() + milliseconds(mysql_get_timeout_value_ms(conn_.m_)));
    }
    int ready = 0;
    // Without a socket there is nothing to poll. Reporting the events as ready lets the connector
    // go on.
    if (fd < 0) {
      ready = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
    } else {
      pollfd p{fd, events, 0};
      int rc;
      for (;;) {
        auto left = std::chrono::duration_cast<milliseconds>(limit - SteadyClock::now()).count();
        // The clamp keeps the value within an int and never negative, since a negative time-out
        // would make poll wait forever. With 1,500 s left, poll returns after 1,000 s and the loop
        // waits out the remaining 500 s.
        rc = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1'000'000)));
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0 && SteadyClock::now() < limit) continue;
        break;
      }
      if (rc == 0) {
        // Here the time-out was the connector's request, so it is told of it and decides what to
        // do. With a phase deadline the expiry counts as ours.
        if ((status & MYSQL_WAIT_TIMEOUT) != 0 && !phaseDeadline) {
          ready = MYSQL_WAIT_TIMEOUT;
        } else {
          // Our own time limit: the socket is shut so that the connector's
          // call fails at once and leaves the handle consistent.
          conn_.timedOut_ = true;
          ::shutdown(fd, SHUT_RDWR);
          // Claiming readiness makes the connector try the shut socket and see the failure.
          ready = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
        }
      } else {
        // A hang-up or a socket error counts as ready in both directions, so that the connector
        // meets it in its own read or write.
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) ready |= status & MYSQL_WAIT_READ;
        if (p.revents & (POLLOUT | POLLHUP | POLLERR)) ready |= status & MYSQL_WAIT_WRITE;
        if (p.revents & POLLPRI) ready |= status & MYSQL_WAIT_EXCEPT;
        // Covers a wake-up with none of these bits, such as an invalid descriptor. The connector
        // is not called with an empty event set.
        if (ready == 0) ready = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
      }
    }
    status = cont(ready);
    conn_.updateSocket();
  }
}

// Our own shutdown shows up in the connector as a lost connection, so the cause is looked for here
// before its error is believed. In both cases the connection is given up, because the reply to the
// statement may still be on its way.
Error Operation::failure(const Error& driverError) {
  if (conn_.interrupted_.load()) {
    conn_.broken_ = true;
    if (auto err = ctx_.err()) return *err;
    return cancelledError();
  }
  if (conn_.timedOut_) {
    conn_.broken_ = true;
    return ioTimeoutError();
  }
  return driverError;
}

// A server error such as 1146 leaves the connection usable and reads "数据库服务器返回错误 1146 (42S02):
// ...". The number is also kept as the error's detail, from which dbFailureSQLState maps it.
Error MySQLConn::classify(unsigned n, const char* sqlstate, const char* text) {
  std::string number = std::to_string(n);
  if (!isClientErrno(n)) {
    std::string msg = messages::serverError(number);
    if (sqlstate != nullptr && *sqlstate != '\0') msg.append(" (").append(sqlstate).append(")");
    msg.append(": ").append(text);
    return Error(errMySQLServer, std::move(msg), std::move(number));
  }
  broken_ = true;
  // Tested before isNetworkErrno, which lists this number too and would give the general network
  // sentence.
  if (n == CR_SSL_CONNECTION_ERROR) return Error(errNetwork, messages::tlsFailed(text));
  if (isNetworkErrno(n)) return Error(errNetwork, messages::networkFailed(text));
  if (n == CR_COMMANDS_OUT_OF_SYNC) return Error(errBrokenConnection, messages::connectionOutOfSync(text));
  return Error(messages::driverError(number, text));
}

Error MySQLConn::connError() { return classify(mysql_errno(m_), mysql_sqlstate(m_), mysql_error(m_)); }

Error MySQLConn::stmtError(MYSQL_STMT* st) {
  return classify(mysql_stmt_errno(st), mysql_stmt_sqlstate(st), mysql_stmt_error(st));
}

void fillColumns(QueryResult& out, const MYSQL_FIELD* fields, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    out.addColumn({std::string(fields[i].name, fields[i].name_length),
                   mysqlTypeName(fields[i].type, fields[i].flags, fields[i].charsetnr)});
  }
}

// Reads off the further results of a statement. If they stayed unread, the next command would fail
// as out of sync.
Status MySQLConn::drainResults(Operation& op) {
  while (mysql_more_results(m_)) {
    int rc = 0;
    op.drive(mysql_next_result_start(&rc, m_), [&](int ready) { return mysql_next_result_cont(&rc, m_, ready); });
    // The step yields 0 for another result, a negative value when there is none, and a positive
    // one for an error, such as a later statement that failed.
    if (rc > 0) return std::unexpected(op.failure(connError()));
    if (rc < 0) break;
    if (mysql_field_count(m_) > 0) {
      MYSQL_RES* res = nullptr;
      op.drive(mysql_store_result_start(&res, m_), [&](int ready) { return mysql_store_result_cont(&res, m_, ready); });
      if (res == nullptr) return std::unexpected(op.failure(connError()));
      mysql_free_result(res);
    }
  }
  return {};
}

// Either output may be null. Without `out` the rows are still read and dropped, which leaves the
// connection free for the next command.
Status MySQLConn::textRun(Operation& op, std::string_view sql, QueryResult* out, std::int64_t* affected) {
  int rc = 0;
  op.drive(mysql_real_query_start(&rc, m_, sql.data(), static_cast<unsigned long>(sql.size())),
           [&](int ready) { return mysql_real_query_cont(&rc, m_, ready); });
  if (rc != 0) return std::unexpected(op.failure(connError()));
  // No columns means that the statement returned no result set, so there is nothing to store.
  if (mysql_field_count(m_) == 0) {
    if (affected) *affected = static_cast<std::int64_t>(mysql_affected_rows(m_));
    return drainResults(op);
  }
  MYSQL_RES* res = nullptr;
  op.drive(mysql_store_result_start(&res, m_), [&](int ready) { return mysql_store_result_cont(&res, m_, ready); });
  if (res == nullptr) return std::unexpected(op.failure(connError()));
  // After a stored result this is the number of its rows, so exec of a SELECT with three rows
  // gives 3.
  if (affected) *affected = static_cast<std::int64_t>(mysql_affected_rows(m_));
  if (out) {
    unsigned n = mysql_num_fields(res);
    fillColumns(*out, mysql_fetch_fields(res), n);
    out->reserve(static_cast<std::size_t>(mysql_num_rows(res)), 0);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      // Values may contain zero bytes, so their lengths are needed. A null pointer is SQL NULL,
      // whereas an empty string is a valid pointer with length 0.
      const unsigned long* lengths = mysql_fetch_lengths(res);
      out->addRow();
      for (unsigned i = 0; i < n; ++i) {
        if (row[i] == nullptr) out->appendNull();
        else out->appendCell(std::string_view(row[i], lengths[i]));
      }
    }
  }
  mysql_free_result(res);
  return drainResults(op);
}

// The parameters of one statement as the connector binds them; the binds
// point into the flags and lengths, which live as long as they do.
struct ParamBinds {
  std::vector<MYSQL_BIND> binds;
  std::vector<signed char> flags;
  std::vector<unsigned long> lengths;
};

// The vectors get their full size before any address is taken, since growing them later would
// leave the binds pointing at freed memory. Numbers and texts are bound where they lie in `args`,
// so these must live until the statement has run.
ParamBinds paramBinds(std::span<const SqlArg> args) {
  ParamBinds p;
  p.binds.resize(args.size());
  p.flags.resize(args.size());
  p.lengths.resize(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const SqlArg& a = args[i];
    MYSQL_BIND& b = p.binds[i];
    std::memset(&b, 0, sizeof b);
    switch (a.kind) {
      case SqlArg::Kind::null: b.buffer_type = MYSQL_TYPE_NULL; break;
      case SqlArg::Kind::boolean:
        // MYSQL_TYPE_TINY reads one signed byte, so the bool is copied into a slot of that type.
        p.flags[i] = a.boolean ? 1 : 0;
        b.buffer_type = MYSQL_TYPE_TINY;
        b.buffer = &p.flags[i];
        break;
      case SqlArg::Kind::int64:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        // The cast drops const for the connector's interface; it just reads parameter buffers.
        b.buffer = const_cast<std::int64_t*>(&a.int64);
        break;
      case SqlArg::Kind::uint64:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = const_cast<std::uint64_t*>(&a.uint64);
        // Without this flag 18446744073709551615 would be sent as -1.
        b.is_unsigned = 1;
        break;
      case SqlArg::Kind::float64:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = const_cast<double*>(&a.float64);
        break;
      case SqlArg::Kind::text:
      case SqlArg::Kind::bytes:
        // Text goes as a character string and bytes as binary data, so the server applies no
        // character set to the latter.
        b.buffer_type = a.kind == SqlArg::Kind::text ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
        b.buffer = const_cast<char*>(a.text.data());
        p.lengths[i] = static_cast<unsigned long>(a.text.size());
        b.buffer_length = p.lengths[i];
        b.length = &p.lengths[i];
        break;
    }
  }
  return p;
}

Status MySQLConn::preparedExecute(Operation& op, MYSQL_STMT* st, std::string_view sql, ParamBinds& params) {
  int rc = 0;
  op.drive(mysql_stmt_prepare_start(&rc, st, sql.data(), static_cast<unsigned long>(sql.size())),
           [&](int ready) { return mysql_stmt_prepare_cont(&rc, st, ready); });
  if (rc != 0) return std::unexpected(op.failure(stmtError(st)));
  return preparedBoundRun(op, st, params);
}

Status MySQLConn::preparedBoundRun(Operation& op, MYSQL_STMT* st, ParamBinds& params) {
  int rc = 0;
  unsigned long want = mysql_stmt_param_count(st);
  // mysql_stmt_bind_param reads as many binds as the statement has placeholders, so too short a
  // list would be read past its end. The refusal is a plain error that leaves the connection
  // usable, as nothing has been executed.
  if (want != params.binds.size()) {
    return std::unexpected(Error(messages::parameterCountMismatch(want, params.binds.size())));
  }
  if (!params.binds.empty() && mysql_stmt_bind_param(st, params.binds.data()))
    return std::unexpected(op.failure(stmtError(st)));

  // Sends the values bound just before. A statement already prepared enters at this function, so
  // it can run again with new arguments without another prepare.
  op.drive(mysql_stmt_execute_start(&rc, st), [&](int ready) { return mysql_stmt_execute_cont(&rc, st, ready); });
  if (rc != 0) return std::unexpected(op.failure(stmtError(st)));
  return {};
}

namespace {

// The largest bind buffer of a text column.
constexpr unsigned long kTextBuffer = 16384;

}  // namespace

Status MySQLConn::preparedFetch(Operation& op, MYSQL_STMT* st, MYSQL_RES* meta, QueryResult& out) {
  unsigned n = mysql_num_fields(meta);
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  fillColumns(out, fields, n);
  // Rows are read from the connection as they are fetched, so that the
  // driver works on them while the server still sends. Numbers and times
  // are fetched in their binary form and written here, so that the
  // connector formats nothing; the texts are the ones it would have made
  // (and, but for FLOAT, the text protocol's). Decimals, DOUBLE(M,D), bit
  // strings and texts are fetched as strings.
  std::vector<MYSQL_BIND> cols(n);
  // The binds hold addresses inside these vectors for all the rows, so none of them may change its
  // size once the columns are bound.
  std::vector<ColumnForm> forms(n);
  std::vector<NumberSlot> numbers(n);
  std::vector<std::string> buffers(n);
  std::vector<unsigned long> lens(n);
  std::vector<my_bool> nulls(n), errors(n);
  for (unsigned i = 0; i < n; ++i) {
    std::memset(&cols[i], 0, sizeof cols[i]);
    forms[i] = columnForm(fields[i]);
    switch (forms[i]) {
      case ColumnForm::integer:
        cols[i].buffer_type = MYSQL_TYPE_LONGLONG;
        // A BIGINT UNSIGNED above 9223372036854775807 does not fit a signed slot.
        cols[i].is_unsigned = static_cast<my_bool>((fields[i].flags & UNSIGNED_FLAG) != 0);
        cols[i].buffer = &numbers[i];
        break;
      case ColumnForm::float32:
        cols[i].buffer_type = MYSQL_TYPE_FLOAT;
        cols[i].buffer = &numbers[i];
        break;
      case ColumnForm::float64:
        cols[i].buffer_type = MYSQL_TYPE_DOUBLE;
        cols[i].buffer = &numbers[i];
        break;
      case ColumnForm::date:
      case ColumnForm::time:
      case ColumnForm::dateTime:
        cols[i].buffer_type = forms[i] == ColumnForm::date   ? MYSQL_TYPE_DATE
                              : forms[i] == ColumnForm::time ? MYSQL_TYPE_TIME
                                                             : MYSQL_TYPE_DATETIME;
        cols[i].buffer = &numbers[i].time;
        cols[i].buffer_length = sizeof(MYSQL_TIME);
        break;
      case ColumnForm::text:
        // Sized for most values of the column; a longer one is fetched again
        // whole.
        buffers[i].resize(std::clamp<unsigned long>(fields[i].length, 64, kTextBuffer) + 1);
        cols[i].buffer_type = MYSQL_TYPE_STRING;
        cols[i].buffer = buffers[i].data();
        // One byte more than the clamped length: a declared length of 20 gives 65 bytes, 1,000
        // gives 1,001 and a LONGTEXT 16,385.
        cols[i].buffer_length = static_cast<unsigned long>(buffers[i].size());
        break;
    }
    // Refilled at each fetch. The length is that of the whole value even when the buffer holds a
    // part of it, and the second fetch below relies on this.
    cols[i].length = &lens[i];
    cols[i].is_null = &nulls[i];
    cols[i].error = &errors[i];
  }
  if (n > 0 && mysql_stmt_bind_result(st, cols.data())) return std::unexpected(op.failure(stmtError(st)));
  char text[kNumberTextSize];
  for (;;) {
    int f = 0;
    op.drive(mysql_stmt_fetch_start(&f, st), [&](int ready) { return mysql_stmt_fetch_cont(&f, st, ready); });
    if (f == MYSQL_NO_DATA) break;
    // 1 is the failure. MYSQL_DATA_TRUNCATED falls through, because the row is there and its long
    // values are handled column by column.
    if (f == 1) return std::unexpected(op.failure(stmtError(st)));
    out.addRow();
    for (unsigned i = 0; i < n; ++i) {
      // Comes first because the slot of a NULL may still hold the value of the row before.
      if (nulls[i]) {
        out.appendNull();
        continue;
      }
      switch (forms[i]) {
        case ColumnForm::integer: out.appendCell(integerText(text, numbers[i], fields[i])); continue;
        case ColumnForm::float32: {
          // The shortest text of the 32-bit value: the connector would
          // print six digits and lose it.
          auto end = std::to_chars(text, text + sizeof text, numbers[i].float32).ptr;
          out.appendCell(std::string_view(text, static_cast<std::size_t>(end - text)));
          continue;
        }
        case ColumnForm::float64: out.appendCell(doubleText(text, numbers[i].float64, fields[i])); continue;
        case ColumnForm::date:
        case ColumnForm::time:
        case ColumnForm::dateTime: out.appendCell(timeText(text, numbers[i].time, forms[i], fields[i])); continue;
        case ColumnForm::text: break;
      }
      // The fetch status speaks for the whole row, so the column's own error flag and length are
      // tested as well. With a buffer of 65 bytes a value of 70 is read again, while a short one
      // in the same row is taken from its buffer.
      if (f == MYSQL_DATA_TRUNCATED && errors[i] && lens[i] >= cols[i].buffer_length) {
        std::string whole(lens[i], '\0');
        MYSQL_BIND one;
        std::memset(&one, 0, sizeof one);
        unsigned long got = 0;
        one.buffer_type = MYSQL_TYPE_STRING;
        one.buffer = whole.data();
        one.buffer_length = static_cast<unsigned long>(whole.size());
        one.length = &got;
        // Reads from the current row, starting at offset 0, so it has to happen before the next
        // fetch.
        if (mysql_stmt_fetch_column(st, &one, i, 0) != 0) return std::unexpected(op.failure(stmtError(st)));
        out.appendCell(std::string_view(whole.data(), std::min<unsigned long>(got, whole.size())));
        continue;
      }
      // The smaller of the two lengths keeps the view inside the buffer.
      out.appendCell(std::string_view(buffers[i].data(), std::min<unsigned long>(lens[i], cols[i].buffer_length)));
    }
  }
  mysql_stmt_free_result(st);
  return {};
}

// The guards run in reverse order of declaration: the metadata is freed first, then the statement
// is closed. Both happen on the early returns too.
Status MySQLConn::preparedRun(Operation& op, std::string_view sql, std::span<const SqlArg> args, QueryResult* out,
                              std::int64_t* affected) {
  MYSQL_STMT* st = mysql_stmt_init(m_);
  if (st == nullptr) return std::unexpected(Error(std::string(messages::driverNoStatement)));
  // Closing sends a packet: done without blocking, under the same watch.
  struct Closer {
    Operation& op;
    MYSQL_STMT* st;
    ~Closer() {
      my_bool ret = 0;
      // The result of closing is not reported. A time-out or cancellation during it still shows in
      // op.interrupted(), which query and exec test after this function has returned.
      op.drive(mysql_stmt_close_start(&ret, st), [&](int ready) { return mysql_stmt_close_cont(&ret, st, ready); });
    }
  } closer{op, st};

  ParamBinds params = paramBinds(args);
  if (Status ok = preparedExecute(op, st, sql, params); !ok) return ok;
  if (out == nullptr) return preparedAffected(op, st, affected);

  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  // A statement without a result set, such as an INSERT passed to query, succeeds with an empty
  // result.
  if (meta == nullptr) {
    if (affected) *affected = static_cast<std::int64_t>(mysql_stmt_affected_rows(st));
    return {};
  }
  struct MetaFree {
    MYSQL_RES* r;
    ~MetaFree() { mysql_free_result(r); }
  } metaFree{meta};

  return preparedFetch(op, st, meta, *out);
}

// Leaves the statement ready to be executed again, which execBatch needs: a result not yet read
// would block the next command.
Status MySQLConn::preparedAffected(Operation& op, MYSQL_STMT* st, std::int64_t* affected) {
  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  if (meta == nullptr) {
    if (affected) *affected = static_cast<std::int64_t>(mysql_stmt_affected_rows(st));
    return {};
  }
  mysql_free_result(meta);
  int rc = 0;
  op.drive(mysql_stmt_store_result_start(&rc, st),
           [&](int ready) { return mysql_stmt_store_result_cont(&rc, st, ready); });
  if (rc != 0) return std::unexpected(op.failure(stmtError(st)));
  if (affected) *affected = static_cast<std::int64_t>(mysql_stmt_affected_rows(st));
  mysql_stmt_free_result(st);
  return {};
}

// The text and the connection are checked before the Operation exists, so a refusal neither
// touches the socket nor changes the flags of the last call.
Result<QueryResult> MySQLConn::query(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) {
  if (auto ok = checkQueryText(sql); !ok) return std::unexpected(ok.error());
  if (auto ok = usable(ctx); !ok) return std::unexpected(ok.error());
  Operation op(*this, ctx);
  QueryResult out;
  Status s = args.empty() ? textRun(op, sql, &out, nullptr) : preparedRun(op, sql, args, &out, nullptr);
  if (!s) return std::unexpected(s.error());
  // The rows arrived complete and are returned, but the socket has been shut down, so the
  // connection must not be used again.
  if (op.interrupted()) broken_ = true;
  return out;
}

Result<std::int64_t> MySQLConn::exec(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) {
  if (auto ok = checkQueryText(sql); !ok) return std::unexpected(ok.error());
  if (auto ok = usable(ctx); !ok) return std::unexpected(ok.error());
  Operation op(*this, ctx);
  std::int64_t affected = 0;
  // Exactly one of the two outputs is passed, which makes both paths read and drop any rows.
  Status s = args.empty() ? textRun(op, sql, nullptr, &affected) : preparedRun(op, sql, args, nullptr, &affected);
  if (!s) return std::unexpected(s.error());
  if (op.interrupted()) broken_ = true;
  return affected;
}

// A write applies thousands of statements of a few texts: each text is
// prepared once for the batch and executed for each of its statements,
// one round trip a statement as a client sending them as text has. Every
// statement still runs alone, with its own error.
BatchOutcome MySQLConn::execBatch(const Context& ctx, std::span<const BatchStatement> statements) {
  // Few texts are kept: the server limits the prepared statements open.
  constexpr std::size_t kept = 16;
  struct prepared {
    // A view into the caller's batch, which outlives the call.
    std::string_view sql;
    MYSQL_STMT* st;
  };
  std::vector<prepared> open;
  BatchOutcome outcome;
  outcome.affected.reserve(statements.size());
  for (const BatchStatement& s : statements) {
    MYSQL_STMT* st = nullptr;
    if (!s.args.empty()) {
      // A linear search over at most 16 entries, comparing the full text.
      for (const prepared& p : open) {
        if (p.sql == s.sql) st = p.st;
      }
    }
    // Statements without arguments gain nothing from preparing. Once 16 texts are open, a 17th
    // goes through exec, which prepares and closes it each time, while the first 16 go on being
    // reused.
    if (st == nullptr && (s.args.empty() || open.size() == kept)) {
      auto n = exec(ctx, s.sql, s.args);
      if (!n) {
        outcome.failure = std::move(n.error());
        break;
      }
      // One count for each completed statement, in order, so on failure the size of the list is
      // the index of the statement that failed.
      outcome.affected.push_back(*n);
      continue;
    }
    Status ran;
    std::int64_t affected = 0;
    if (auto ok = checkQueryText(s.sql); !ok) {
      ran = std::unexpected(ok.error());
    } else if (auto usableNow = usable(ctx); !usableNow) {
      ran = std::unexpected(usableNow.error());
    } else {
      Operation op(*this, ctx);
      ParamBinds params = paramBinds(s.args);
      if (st == nullptr) {
        st = mysql_stmt_init(m_);
        if (st == nullptr) {
          ran = std::unexpected(Error(std::string(messages::driverNoStatement)));
        } else {
          // Recorded before preparing, so that a statement whose preparation fails is closed at
          // the end as well.
          open.push_back({s.sql, st});
          ran = preparedExecute(op, st, s.sql, params);
        }
      } else {
        ran = preparedBoundRun(op, st, params);
      }
      if (ran) ran = preparedAffected(op, st, &affected);
      if (ran && op.interrupted()) broken_ = true;
    }
    // The batch ends at the first failure. The statements before it stay applied unless the caller
    // rolls back.
    if (!ran) {
      outcome.failure = std::move(ran.error());
      break;
    }
    outcome.affected.push_back(affected);
  }
  // Reached after a failure too, so the opened statements are released on either way out of the
  // loop.
  if (!open.empty() && m_ != nullptr) {
    // Closing sends a packet each: done without blocking, under one watch.
    Operation op(*this, ctx);
    for (const prepared& p : open) {
      my_bool ret = 0;
      op.drive(mysql_stmt_close_start(&ret, p.st), [&](int ready) { return mysql_stmt_close_cont(&ret, p.st, ready); });
    }
  }
  return outcome;
}

// For fixed statements without arguments, whose rows and counts nobody needs.
Status MySQLConn::simple(const Context& ctx, std::string_view sql) {
  if (auto ok = usable(ctx); !ok) return ok;
  Operation op(*this, ctx);
  Status s = textRun(op, sql, nullptr, nullptr);
  if (s && op.interrupted()) broken_ = true;
  return s;
}

Status MySQLConn::begin(const Context& ctx, const TxOptions& options) {
  const char* level = "READ COMMITTED";
  switch (options.isolation) {
    case Isolation::readCommitted: level = "READ COMMITTED"; break;
    case Isolation::repeatableRead: level = "REPEATABLE READ"; break;
    case Isolation::serializable: level = "SERIALIZABLE"; break;
  }
  // Without SESSION or GLOBAL the level holds for the next transaction alone, so it is set right
  // before the start and has to be sent again each time. If it fails, no transaction is opened.
  if (Status s = simple(ctx, std::string("SET TRANSACTION ISOLATION LEVEL ") + level); !s) return s;
  return simple(ctx, options.readOnly ? "START TRANSACTION READ ONLY" : "START TRANSACTION");
}

bool MySQLConn::stale() {
  if (m_ == nullptr || broken_) return true;
  int fd = fd_.load();
  if (fd < 0) return true;
  char byte;
  // An idle connection has nothing to read, so "would block" is the healthy answer. The peek
  // leaves a byte in place and does not wait.
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  // End of stream, an error, or bytes nobody asked for.
  broken_ = true;
  return true;
}

// May be called twice, as the destructor does after an explicit close; the second call finds no
// handle.
void MySQLConn::close() {
  if (m_ == nullptr) return;
  MYSQL* m = m_;
  int fd = fd_.load();
  // On a broken connection the goodbye is pointless, and shutting the socket first makes it fail
  // at once.
  if (broken_ && fd >= 0) ::shutdown(fd, SHUT_RDWR);
  // The goodbye packet gets a short time; a dead peer does not hold us up.
  // The handle is freed when the call completes, so it is not touched after.
  SigpipeGuard sigpipe;
  const auto limit = SteadyClock::now() + std::chrono::seconds(2);
  int status = mysql_close_start(m);
  while (status != 0) {
    int sock = static_cast<int>(mysql_get_socket(m));
    short events = (status & MYSQL_WAIT_WRITE) ? POLLOUT : POLLIN;
    pollfd p{sock, events, 0};
    auto left = std::chrono::duration_cast<milliseconds>(limit - SteadyClock::now()).count();
    // When the two seconds are over, the socket is shut but the loop goes on: the connector must
    // complete the call to free the handle. Each further step then polls with a time-out of 0.
    if (sock < 0 || ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) == 0) {
      if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
    }
    status = mysql_close_cont(m, status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT));
  }
  // The empty handle makes usable refuse and stale answer true from here on.
  m_ = nullptr;
  fd_.store(-1);
  broken_ = true;
}

Status MySQLConn::connect(const Context& ctx, const MySQLSettings& s, MySQLTLS tls) {
  if (auto err = ctx.err()) return std::unexpected(*err);
  Operation op(*this, ctx);
  MYSQL* ret = nullptr;
  // One limit for everything up to the end of the login. It does not restart at each wait as the
  // read limit does.
  const auto deadline = SteadyClock::now() + s.dialTimeout;
  // An empty database name is passed as nullptr, so the session opens without a default database.
  op.drive(
      mysql_real_connect_start(&ret, m_, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                               s.database.empty() ? nullptr : s.database.c_str(), static_cast<unsigned>(s.port),
                               nullptr, 0),
      [&](int ready) { return mysql_real_connect_cont(&ret, m_, ready); }, deadline);
  if (ret == nullptr) {
    // Answered here and not by failure, whose time-out message speaks of reading and writing.
    if (timedOut_) {
      broken_ = true;
      return std::unexpected(Error(errNetworkTimeout, std::string(messages::connectTimedOut)));
    }
    return std::unexpected(op.failure(connError()));
  }
  // The login alone does not prove encryption, so these two modes require a cipher in use.
  // preferred is left out and accepts a plain connection.
  if (tls == MySQLTLS::verified || tls == MySQLTLS::skipVerify) {
    const char* cipher = mysql_get_ssl_cipher(m_);
    if (cipher == nullptr || *cipher == '\0') {
      broken_ = true;
      return std::unexpected(Error(errNetwork, std::string(messages::serverWithoutTLS)));
    }
  }
  // TIMESTAMP values are converted to the session's time zone; a fixed UTC makes them independent
  // of the server's setting.
  Status tz = textRun(op, "SET time_zone = '+00:00'", nullptr, nullptr);
  if (!tz) return tz;
  if (op.interrupted()) {
    broken_ = true;
    // Nothing failed in the driver, so brokenError is just a filler: failure returns the context's
    // error or the time-out instead.
    return std::unexpected(op.failure(brokenError()));
  }
  return {};
}

}  // namespace

// The tls text is parsed before anything is allocated. The handle passes to the MySQLConn as soon
// as it exists, so each later return closes it. The options must be set before connect, which is
// when they take effect.
Result<std::unique_ptr<Conn>> openMySQLConn(const Context& ctx, const MySQLSettings& settings) {
  const std::optional<MySQLTLS> parsed = parseMySQLTLS(settings.tls);
  if (!parsed) return std::unexpected(Error(std::string(messages::oceanBaseSettingsUnusable)));
  const MySQLTLS tls = *parsed;
  std::call_once(libraryOnce, [] { mysql_library_init(0, nullptr, nullptr); });
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) return std::unexpected(Error(std::string(messages::driverNoConnection)));
  auto conn = std::make_unique<MySQLConn>(m, settings);

  // The _start and _cont functions work only on a handle with this option.
  bool ok = mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr) == 0;
  unsigned protocol = MYSQL_PROTOCOL_TCP;  // "localhost" would otherwise mean the Unix socket
  ok = ok && mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol) == 0;
  ok = ok && mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4") == 0;
  unsigned long maxPacket = settings.maxPacket;
  ok = ok && mysql_options(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket) == 0;
  unsigned noLocalFiles = 0;  // a server must not be able to ask for client files
  ok = ok && mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles) == 0;
  // No method that hands the password over in clear text.
  ok = ok &&
       mysql_options(m, MARIADB_OPT_RESTRICTED_AUTH, "mysql_native_password,caching_sha2_password,client_ed25519") == 0;
  my_bool yes = 1, no = 0;
  ok = ok && mysql_options(m, MYSQL_REPORT_DATA_TRUNCATION, &yes) == 0;  // long values are fetched again whole
  if (tls == MySQLTLS::verified) {
    ok = ok && mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &yes) == 0;
    ok = ok && mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes) == 0;
    // Without a file of its own the connector's default certificate authorities apply.
    if (!settings.caFile.empty()) ok = ok && mysql_options(m, MYSQL_OPT_SSL_CA, settings.caFile.c_str()) == 0;
  } else if (tls == MySQLTLS::skipVerify || tls == MySQLTLS::preferred) {
    // TLS when the server offers it; "skip-verify" refuses plain text after connecting.
    ok = ok && mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &yes) == 0;
    ok = ok && mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no) == 0;
  }
  if (!ok) return std::unexpected(Error(std::string(messages::oceanBaseSettingsUnusable)));

  if (Status s = conn->connect(ctx, settings, tls); !s) return std::unexpected(s.error());
  return std::unique_ptr<Conn>(std::move(conn));
}

// The match is exact and case-sensitive: "TRUE" is refused with nullopt. Empty text is valid and
// means that no mode was set, which is kept apart from "false".
std::optional<MySQLTLS> parseMySQLTLS(std::string_view text) {
  if (text.empty()) return MySQLTLS::none;
  if (text == "false") return MySQLTLS::off;
  if (text == "true") return MySQLTLS::verified;
  if (text == "skip-verify") return MySQLTLS::skipVerify;
  if (text == "preferred") return MySQLTLS::preferred;
  return std::nullopt;
}

// The inverse of parseMySQLTLS: none gives "" and the other modes give back the text they were
// read from.
std::string_view mysqlTLSText(MySQLTLS tls) {
  switch (tls) {
    case MySQLTLS::none: break;
    case MySQLTLS::off: return "false";
    case MySQLTLS::verified: return "true";
    case MySQLTLS::skipVerify: return "skip-verify";
    case MySQLTLS::preferred: return "preferred";
  }
  return "";
}

// The function keeps its own copy of the settings, password included, so it can open connections
// after the caller's copy is gone.
Connector mysqlConnector(MySQLSettings settings) {
  return [settings = std::move(settings)](const Context& ctx) { return openMySQLConn(ctx, settings); };
}

}  // namespace velk::database
