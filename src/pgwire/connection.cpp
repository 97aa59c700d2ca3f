/*
 * Opens, uses and ends one server connection by lending a single Session to the free functions of
 * start-up and query. connect checks the settings, fills the Session and runs open, which dials,
 * wraps the socket in a Transport and does the start-up. Afterwards the broken flag and the
 * transport pointer carry the state: stale, close and the query functions look at both before they
 * touch the socket.
 */
#include "pgwire/connection.h"

#include <chrono>

#include "pgwire/errors.h"
#include "pgwire/framing.h"
#include "pgwire/messages.h"
#include "pgwire/startup.h"

namespace velk::pgwire {

namespace {

// The SQLSTATE of a log-in turned away by the server's host rules.
constexpr std::string_view kRejectedByHostRules = "28000";

}  // namespace

Result<std::unique_ptr<Connection>> Connection::connect(const Context& ctx, const Config& config) {
  if (hasNul(config.user) || hasNul(config.database) || hasNul(config.password)) {
    return fail(std::string(messages::parameterHasNul));
  }
  for (const auto& [name, value] : config.parameters) {
    // In the start-up packet names and values are NUL-terminated and an empty name marks the end
    // of the list, so an empty name would cut off the parameters after it.
    if (name.empty() || hasNul(name) || hasNul(value)) return fail(std::string(messages::parameterHasNul));
  }
  std::unique_ptr<Connection> conn(new Connection(config));
  Session& s = conn->session_;
  // dialTimeout applies to the default dialer; a configured dialer is used as it is. Dialer, host
  // and port stay in the Session because requestCancel dials the same server again.
  s.dialer = config.dialer ? config.dialer : std::make_shared<TcpDialer>(config.dialTimeout);
  s.host = config.host;
  s.port = config.port;
  s.openGauss = config.openGauss;

  bool passwordSent = false;
  SslMode first = config.sslMode == SslMode::allow ? SslMode::disable : config.sslMode;
  Status st = conn->open(ctx, first, passwordSent);
  // "allow" tries TLS only when the server turned the plain connection away
  // before any password went out (openGauss counts failed logins).
  if (!st && config.sslMode == SslMode::allow && !passwordSent && !ctx.done()) {
    const Error* server = findError(st.error(), errServer);
    // Any other SQLSTATE, such as 28P01 for a wrong password, is final and is not tried again over
    // TLS.
    if (server != nullptr && server->detail() == kRejectedByHostRules) {
      s.transport.reset();
      // Bytes left from the refused connection would otherwise be read as the first reply of the
      // new one.
      s.in.clear();
      st = conn->open(ctx, SslMode::require, passwordSent);
    }
  }
  if (!st) {
    s.broken = true;
    // With the transport gone, the close run by the destructor returns at once and sends no
    // Terminate.
    s.transport.reset();
    return fail(st.error());
  }
  return conn;
}

Connection::~Connection() { close(); }

Status Connection::open(const Context& ctx, SslMode mode, bool& passwordSent) {
  auto fd = session_.dialer->dial(ctx, config_.host, config_.port);
  if (!fd) return fail(fd.error());
  session_.transport = std::make_unique<Transport>(*fd);
  session_.transport->setOperationTimeout(config_.ioTimeout);
  // Ties the context to the transport for the whole start-up; dial has its own way of watching the
  // context before a transport exists.
  ArmedOperation armed(*session_.transport, ctx);
  return startUp(ctx, session_, config_, mode, passwordSent);
}

Result<CommandResult> Connection::query(const Context& ctx, std::string_view sql, std::span<const Param> params,
                                        ResultSink* sink) {
  return extendedQuery(ctx, session_, sql, params, sink);
}

PipelineOutcome Connection::pipeline(const Context& ctx, std::span<const PipelineStatement> statements) {
  return pipelinedQueries(ctx, session_, statements);
}

Result<CommandResult> Connection::simpleQuery(const Context& ctx, std::string_view sql) {
  // The qualified name is needed, since the member of the same name hides the free function.
  return pgwire::simpleQuery(ctx, session_, sql);
}

Status Connection::cancel(const Context& ctx) { return requestCancel(ctx, session_); }

bool Connection::stale() const {
  if (session_.broken || !session_.transport) return true;
  // The buffer is asked as well as the socket, because bytes already read into it no longer make
  // the socket readable.
  return session_.in.pending() || session_.transport->readable();
}

void Connection::close() {
  if (!session_.transport) return;
  // A broken session gets no Terminate, as its stream may be cut in the middle of a message. The
  // farewell has its own one-second limit and its failure is ignored, so closing goes on either
  // way. A second call finds no transport and does nothing.
  if (!session_.broken) {
    std::string out;
    MessageWriter w(out);
    w.begin(FrontendMessage::terminate);
    w.end();
    Context quick = Context().withTimeout(std::chrono::seconds(1));
    (void)session_.transport->writeAll(quick, out);
  }
  session_.broken = true;
  session_.transport.reset();
}

}  // namespace velk::pgwire
