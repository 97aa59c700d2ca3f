#include "pgwire/query.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "pgwire/errors.h"
#include "pgwire/framing.h"
#include "pgwire/messages.h"
#include "pgwire/server_report.h"
#include "pgwire/types.h"

namespace velk::pgwire {

namespace {

// How long a cancelled statement may take to end before the connection is given up.
constexpr std::chrono::seconds kCancelGrace{2};
constexpr std::size_t kMaxParams = 65535;
// The most statements, and about the most request bytes, sent before a Sync.
constexpr std::size_t kPipelineGroup = 256;
constexpr std::size_t kPipelineBytes = std::size_t{4} << 20;

// The row count of a CommandComplete tag: its last word for the commands that report one.
std::int64_t rowsOfTag(std::string_view tag) {
  static constexpr std::array<std::string_view, 8> counted = {"INSERT", "UPDATE", "DELETE", "SELECT",
                                                              "MERGE",  "COPY",   "FETCH",  "MOVE"};
  std::string_view command = tag.substr(0, tag.find(' '));
  if (std::find(counted.begin(), counted.end(), command) == counted.end()) return 0;
  std::size_t space = tag.rfind(' ');
  if (space == std::string_view::npos) return 0;
  std::int64_t n = 0;
  std::string_view digits = tag.substr(space + 1);
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return ec == std::errc() ? n : 0;
}

// Only the caller's context ends a wait with these tags (its deadline may
// pass a moment before the timer marks the context ended).
bool endedByCaller(const Error& err) { return isError(err, errCancelled) || isError(err, errDeadlineExceeded); }

// RowDescription; the columns go to `sink` when there is one.
bool readColumns(std::string_view body, ResultSink* sink, bool openGauss) {
  MessageReader r(body);
  int n = r.int16();
  for (int i = 0; i < n && r.ok; ++i) {
    std::string_view name = r.cstr();
    r.int32();  // table OID
    r.int16();  // column number
    auto oid = static_cast<std::uint32_t>(r.int32());
    r.int16();  // type size
    r.int32();  // type modifier
    r.int16();  // format
    if (r.ok && sink != nullptr) sink->column(name, oid, typeName(openGauss, oid));
  }
  return r.complete();
}

// DataRow; the cells go to `sink` when there is one.
bool readRow(std::string_view body, ResultSink* sink) {
  MessageReader r(body);
  int n = r.int16();
  if (r.ok && sink != nullptr) sink->row();
  for (int i = 0; i < n && r.ok; ++i) {
    std::int32_t len = r.int32();
    if (len < 0) {
      if (r.ok && sink != nullptr) sink->cell(std::nullopt);
    } else {
      std::string_view v = r.bytes(static_cast<std::size_t>(len));
      if (r.ok && sink != nullptr) sink->cell(v);
    }
  }
  return r.complete();
}

bool wellFormedNotification(std::string_view body) {
  MessageReader r(body);
  r.int32();  // the notifying backend
  r.cstr();   // channel
  r.cstr();   // payload
  return r.complete();
}

// CopyInResponse, CopyOutResponse and CopyBothResponse.
bool wellFormedCopyResponse(std::string_view body) {
  MessageReader r(body);
  r.byte();  // overall format
  int n = r.int16();
  for (int i = 0; i < n && r.ok; ++i) r.int16();
  return r.complete();
}

// After a cancel request, reads up to the ReadyForQuery that ends the
// statement, so the connection can go on.
Status drainAfterCancel(Session& s) {
  Context grace = Context().withTimeout(kCancelGrace);
  (void)requestCancel(grace, s);
  ArmedOperation armed(*s.transport, grace);
  for (;;) {
    auto m = s.receive(grace);
    if (!m) return fail(m.error());
    if (m->type == BackendMessage::readyForQuery) {
      if (!s.takeReadyForQuery(m->body)) return fail(s.outOfStep());
      return {};
    }
  }
}

std::size_t statementSize(std::string_view sql, std::span<const Param> params) {
  std::size_t size = sql.size() + 64 + params.size() * 8;
  for (const Param& p : params) size += p.value.size();
  return size;
}

// Parse, Bind, (Describe,) Execute of one statement into the unnamed
// statement and portal.
void writeStatement(MessageWriter& w, std::string_view sql, std::span<const Param> params, bool describe) {
  bool anyBinary = false;
  for (const Param& p : params) anyBinary = anyBinary || (!p.null && p.binary);
  w.begin(FrontendMessage::parse);
  w.cstr("");  // the unnamed statement
  w.cstr(sql);
  w.int16(static_cast<std::int16_t>(params.size()));
  for (std::size_t i = 0; i < params.size(); ++i) w.int32(kUnspecifiedType);
  w.end();
  w.begin(FrontendMessage::bind);
  w.cstr("");  // the unnamed portal
  w.cstr("");
  if (anyBinary) {
    w.int16(static_cast<std::int16_t>(params.size()));
    for (const Param& p : params) w.int16(!p.null && p.binary ? kFormatBinary : kFormatText);
  } else {
    w.int16(0);  // no format codes: every parameter in text
  }
  w.int16(static_cast<std::int16_t>(params.size()));
  for (const Param& p : params) {
    if (p.null) {
      w.int32(kNullLength);
    } else {
      w.int32(static_cast<std::int32_t>(p.value.size()));
      w.bytes(p.value);
    }
  }
  w.int16(0);  // no format codes: every result column in text
  w.end();
  if (describe) {
    w.begin(FrontendMessage::describe);
    w.byte(static_cast<char>(DescribeTarget::portal));
    w.cstr("");
    w.end();
  }
  w.begin(FrontendMessage::execute);
  w.cstr("");
  w.int32(kAllRows);
  w.end();
}

// Reads up to ReadyForQuery. With `each`, every statement's completion is
// added to it as it comes (a pipeline's statements, in order).
Result<CommandResult> finishExchange(const Context& ctx, Session& s, ResultSink* sink,
                                     std::vector<CommandResult>* each = nullptr) {
  CommandResult result;
  std::optional<Error> serverErr;
  for (;;) {
    auto m = s.receive(ctx);
    if (!m) {
      Error err = m.error();
      if (endedByCaller(err)) {
        // The caller gave up: stop the statement on the server and try to
        // get back in step, so the connection can be used again.
        s.transport->disarm();
        if (!drainAfterCancel(s)) s.hangUp();
        return fail(ctx.err().value_or(err));
      }
      s.hangUp();
      // A server that ends the session says why first (a FATAL report): keep
      // its text, SQLSTATE and fields, with the lost connection as the cause.
      if (serverErr) {
        return fail(Error::wrapped(errServer, serverErr->message(), err, serverErr->detail())
                        .withServerFields(serverErr->serverFields()));
      }
      return fail(err);
    }
    if (each != nullptr && m->type == BackendMessage::emptyQueryResponse) {
      each->push_back({});
      continue;
    }
    // Nothing to read: their caps leave them no body, and COPY data is dropped.
    if (bodiless(m->type) || m->type == BackendMessage::copyData) continue;
    switch (m->type) {
      case BackendMessage::noticeResponse:
        if (!wellFormedNotice(m->body)) return fail(s.outOfStep());
        break;
      case BackendMessage::notificationResponse:
        if (!wellFormedNotification(m->body)) return fail(s.outOfStep());
        break;
      case BackendMessage::parameterStatus:
        if (!s.takeParameterStatus(m->body)) return fail(s.outOfStep());
        break;
      case BackendMessage::rowDescription:
        if (!readColumns(m->body, serverErr ? nullptr : sink, s.openGauss)) {
          return fail(s.outOfStep(messages::rowDescriptionInvalid));
        }
        break;
      case BackendMessage::dataRow:
        if (!readRow(m->body, serverErr ? nullptr : sink)) return fail(s.outOfStep(messages::dataRowInvalid));
        break;
      case BackendMessage::commandComplete: {
        MessageReader r(m->body);
        std::string_view tag = r.cstr();
        if (!r.complete()) return fail(s.outOfStep());
        result.tag.assign(tag);
        result.rowsAffected = rowsOfTag(tag);
        if (each != nullptr) each->push_back(result);
        break;
      }
      case BackendMessage::errorResponse: {
        auto err = serverError(m->body, s.gaussProtocol());
        if (!err) return fail(s.outOfStep());
        if (!serverErr) serverErr = std::move(*err);
        break;
      }
      case BackendMessage::copyInResponse: {  // this client sends no COPY data
        if (!wellFormedCopyResponse(m->body)) return fail(s.outOfStep());
        std::string out;
        MessageWriter w(out);
        w.begin(FrontendMessage::copyFail);
        w.cstr("COPY FROM STDIN is not supported");
        w.end();
        if (auto st = s.send(ctx, out); !st) {
          s.hangUp();
          return fail(st.error());
        }
        break;
      }
      case BackendMessage::copyOutResponse:
      case BackendMessage::copyBothResponse:
        if (!wellFormedCopyResponse(m->body)) return fail(s.outOfStep());
        break;
      case BackendMessage::readyForQuery:
        if (!s.takeReadyForQuery(m->body)) return fail(s.outOfStep());
        if (serverErr) return fail(*serverErr);
        return result;
      default: s.hangUp(); return fail(errProtocol, std::string(messages::messageUnknown));
    }
  }
}

Status usable(const Session& s, std::string_view sql) {
  if (s.broken || !s.transport) return fail(errBrokenConnection, std::string(messages::connectionUnusable));
  if (hasNul(sql)) return fail(std::string(messages::sqlHasNul));
  return {};
}

Result<CommandResult> sendAndFinish(const Context& ctx, Session& s, std::string_view out, ResultSink* sink,
                                    std::vector<CommandResult>* each = nullptr) {
  ArmedOperation armed(*s.transport, ctx);
  if (auto st = s.send(ctx, out); !st) {
    s.broken = true;
    return fail(st.error());
  }
  return finishExchange(ctx, s, sink, each);
}

}  // namespace

Result<CommandResult> extendedQuery(const Context& ctx, Session& s, std::string_view sql, std::span<const Param> params,
                                    ResultSink* sink) {
  if (auto st = usable(s, sql); !st) return fail(st.error());
  if (params.size() > kMaxParams) return fail(std::string(messages::tooManyParameters));
  if (auto err = ctx.err()) return fail(*err);

  std::string out;
  out.reserve(statementSize(sql, params) + 8);
  MessageWriter w(out);
  writeStatement(w, sql, params, true);
  w.begin(FrontendMessage::sync);
  w.end();
  return sendAndFinish(ctx, s, out, sink);
}

PipelineOutcome pipelinedQueries(const Context& ctx, Session& s, std::span<const PipelineStatement> statements) {
  PipelineOutcome outcome;
  outcome.done.reserve(statements.size());
  std::string out;
  for (std::size_t start = 0; start < statements.size();) {
    if (auto err = ctx.err()) {
      outcome.failure = *err;
      return outcome;
    }
    // A group: its replies (about 30 bytes a statement) stay far below what
    // the socket buffers hold, and its requests below a few megabytes.
    std::size_t end = start;
    out.clear();
    MessageWriter w(out);
    while (end < statements.size() && end - start < kPipelineGroup && out.size() < kPipelineBytes) {
      const PipelineStatement& st = statements[end];
      if (auto ok = usable(s, st.sql); !ok) {
        if (end == start) {
          outcome.failure = ok.error();
          return outcome;
        }
        break;  // sent with the group before it fails on its own
      }
      if (st.params.size() > kMaxParams) {
        if (end == start) {
          outcome.failure = Error(std::string(messages::tooManyParameters));
          return outcome;
        }
        break;
      }
      writeStatement(w, st.sql, st.params, false);
      ++end;
    }
    w.begin(FrontendMessage::sync);
    w.end();
    const std::size_t before = outcome.done.size();
    auto r = sendAndFinish(ctx, s, out, nullptr, &outcome.done);
    if (r && outcome.done.size() - before != end - start) {
      s.hangUp();
      r = fail(errProtocol, std::string(messages::resultCountMismatch));
    }
    if (!r) {
      if (outcome.done.size() - before > end - start) outcome.done.resize(before + (end - start));
      outcome.failure = std::move(r.error());
      return outcome;
    }
    start = end;
  }
  return outcome;
}

Result<CommandResult> simpleQuery(const Context& ctx, Session& s, std::string_view sql) {
  if (auto st = usable(s, sql); !st) return fail(st.error());
  if (auto err = ctx.err()) return fail(*err);
  std::string out;
  MessageWriter w(out);
  w.begin(FrontendMessage::query);
  w.cstr(sql);
  w.end();
  return sendAndFinish(ctx, s, out, nullptr);
}

Status requestCancel(const Context& ctx, const Session& s) {
  if (!s.haveKey) return {};
  auto fd = s.dialer->dial(ctx, s.host, s.port);
  if (!fd) return fail(fd.error());
  Transport t(*fd);
  ArmedOperation armed(t, ctx);
  std::string out;
  MessageWriter w(out);
  w.beginUntyped();
  w.int32(kCancelRequestCode);
  w.int32(static_cast<std::int32_t>(s.backendPid));
  w.int32(static_cast<std::int32_t>(s.backendKey));
  w.end();
  Status st = t.writeAll(ctx, out);
  if (st) {
    // The server closes the socket once it has taken the request.
    char c;
    (void)t.readSome(ctx, &c, 1);
  }
  return st;
}

}  // namespace velk::pgwire
