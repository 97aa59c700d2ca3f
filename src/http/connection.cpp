// One connection: Beast parses each request and serializes each status line
// and header; reading, writing, deadlines and keep-alive are ours.
#include "http/connection.h"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <charconv>
#include <chrono>
#include <cstring>

#include "http/headers.h"
#include "http/messages.h"
#include "http/server_state.h"
#include "http/socket.h"
#include "http/static_files.h"

namespace velk::http::detail {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;

namespace {

constexpr std::size_t kBufferedBody = 16 * 1024;              // answers up to this size get a Content-Length
constexpr std::size_t kDiscardLimit = 256 * 1024;             // unread body discarded to keep the connection
constexpr auto kLingerTime = std::chrono::milliseconds(500);  // lets the client read an error answer
// Unparsed input a connection may hold beyond the header limit: a chunk
// header line or the trailer of a chunked body must fit in it.
constexpr std::size_t kBufferSlack = 64 * 1024;

// A request as Beast parses it, into our own fields: Beast's message type
// cannot hold a field of 64 KiB or more, and a header field may be as long
// as the header limit. Body bytes go straight into the reader's buffer.
class RequestParser : public bhttp::basic_parser<true> {
 public:
  std::string method;
  std::string target;
  int version = 11;
  Headers headers;
  // Where the next body bytes go; null between reads.
  char* data = nullptr;
  std::size_t size = 0;

 private:
  void on_request_impl(bhttp::verb, beast::string_view m, beast::string_view t, int v, beast::error_code&) override {
    method.assign(m.data(), m.size());
    target.assign(t.data(), t.size());
    version = v;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, beast::error_code&) override {
    // Trailer fields are read and dropped: handlers see the header only.
    if (is_header_done()) return;
    headers.add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, beast::error_code& ec) override { return put(body, ec); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override {
    return put(body, ec);
  }
  void on_finish_impl(beast::error_code&) override {}

  std::size_t put(beast::string_view body, beast::error_code& ec) {
    std::size_t n = std::min(size, body.size());
    if (n > 0) std::memcpy(data, body.data(), n);
    data += n;
    size -= n;
    if (n < body.size()) ec = bhttp::error::need_buffer;
    return n;
  }
};

// The sync stream Beast's parser reads from.
class ReadStream {
 public:
  explicit ReadStream(Socket& socket) : socket_(socket) {}
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      int err = 0;
      long n = socket_.readSome(b.data(), b.size(), err);
      if (n > 0) {
        ec = {};
        return static_cast<std::size_t>(n);
      }
      if (n == 0) {
        ec = net::error::eof;
      } else if (err == ETIMEDOUT) {
        ec = beast::error::timeout;
      } else {
        ec = beast::error_code(err, beast::system_category());
      }
      return 0;
    }
    ec = {};
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  Socket& socket_;
};

// A write stream that only collects bytes: Beast serializes headers into it.
class StringSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    std::size_t n = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::const_buffer b = *it;
      out_.append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    return write_some(buffers, ec);
  }

 private:
  std::string& out_;
};

Error writeError(int err) {
  if (err == ETIMEDOUT) return Error(errNetworkTimeout, std::string(messages::sendTimedOut));
  return Error(errNetwork, messages::sendFailed(errnoText(err)));
}

std::optional<std::uint64_t> parseLength(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string hexSize(std::size_t n) {
  char buf[32];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, n, 16);
  std::string out(buf, p);
  out += "\r\n";
  return out;
}

// The Date field changes once a second: each connection thread keeps its text.
const std::string& currentDate() {
  thread_local std::int64_t second = -1;
  thread_local std::string text;
  auto now = std::chrono::system_clock::now();
  std::int64_t s = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  if (s != second) {
    second = s;
    text = formatHTTPDate(now);
  }
  return text;
}

// A short plain-text refusal before closing; no handler saw the request.
void refuse(Socket& socket, std::string_view statusLine, const ServerOptions& options) {
  std::string text(statusLine);
  std::string out =
      "HTTP/1.1 " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + text;
  socket.writeDeadline = SteadyClock::now() + options.readHeaderTimeout;
  (void)socket.writeAll(out);
}

class Exchange;

class ConnectionBody : public BodySource {
 public:
  explicit ConnectionBody(Exchange& ex) : ex_(ex) {}
  Result<std::size_t> read(std::span<char> buf) override;

 private:
  Exchange& ex_;
};

// One request and its answer on the connection.
class Exchange : public ResponseWriter {
 public:
  Exchange(ServerState& state, Conn& conn, Socket& socket, beast::flat_buffer& buffer, RequestParser& parser,
           Request& request)
      : state_(state), conn_(conn), socket_(socket), buffer_(buffer), parser_(parser), request_(request) {
    isHead_ = request.method() == "HEAD";
    http10_ = request.versionMinor() == 0;
    keepAlive_ = parser.keep_alive();
    expectContinue_ = !http10_ && equalFold(request.header("Expect"), "100-continue");
  }

  // ResponseWriter
  Headers& header() override { return header_; }
  int status() const override { return status_; }
  void setWriteDeadline(std::optional<SteadyClock::time_point> d) override { socket_.writeDeadline = d; }
  void setReadDeadline(std::optional<SteadyClock::time_point> d) override { readDeadline_ = d; }

  void writeHeader(int status) override {
    if (status_ != 0 || status < 200 || status > 999) return;
    status_ = status;
    sent_ = header_;
    bodyAllowed_ = status != 204 && status != 304;
    if (auto cl = sent_.get("Content-Length"); !cl.empty()) {
      declared_ = parseLength(cl);
      if (!declared_) sent_.remove("Content-Length");
    }
    sent_.remove("Transfer-Encoding");
    if (status == 204) {
      sent_.remove("Content-Length");
      declared_.reset();
    }
  }

  Status write(std::string_view bytes) override {
    if (failed_) return fail(*failed_);
    if (status_ == 0) writeHeader(200);
    if (!bodyAllowed_) return fail(errBodyNotAllowed, std::string(messages::bodyNotAllowed));
    if (declared_ && written_ + bytes.size() > *declared_) {
      return fail(errContentLength, std::string(messages::bodyOverDeclared));
    }
    written_ += bytes.size();
    if (isHead_ || bytes.empty()) return {};
    if (pending_.size() + bytes.size() < kBufferedBody) {
      pending_.append(bytes);
      return {};
    }
    return emit(bytes, false);
  }

  Status flush() override {
    if (failed_) return fail(*failed_);
    if (status_ == 0) writeHeader(200);
    return emit({}, false);
  }

  // After the handler: sends what is left and ends the body.
  void finish() {
    if (status_ == 0) writeHeader(200);
    if (failed_) return;
    if (!committed_) commit(true);
    (void)emit({}, true);
    if (declared_ && bodyAllowed_ && !isHead_ && written_ < *declared_) keepAlive_ = false;
  }

  bool keepAlive() const { return keepAlive_ && !failed_ && !broken_; }

  Result<std::size_t> readBody(std::span<char> buf) {
    if (broken_) return fail(errBrokenConnection, std::string(messages::readBodyUnusable));
    if (parser_.is_done()) {
      bodyDone();
      return 0;
    }
    if (expectContinue_ && !continueSent_ && !committed_) {
      continueSent_ = true;
      if (int err = socket_.writeAll(std::string_view("HTTP/1.1 100 Continue\r\n\r\n"))) {
        broken_ = true;
        return fail(writeError(err));
      }
    }
    socket_.readDeadline = readDeadline_;
    ReadStream stream(socket_);
    for (;;) {
      parser_.data = buf.data();
      parser_.size = buf.size();
      beast::error_code ec;
      bhttp::read_some(stream, buffer_, parser_, ec);
      if (ec == bhttp::error::need_buffer) ec = {};
      std::size_t got = buf.size() - parser_.size;
      parser_.data = nullptr;
      parser_.size = 0;
      if (ec) {
        broken_ = true;
        if (ec == beast::error::timeout) return fail(errNetworkTimeout, std::string(messages::readBodyTimedOut));
        if (ec == net::error::eof || ec == bhttp::error::partial_message) {
          return fail(errBrokenConnection, std::string(messages::readBodyCut));
        }
        return fail(errBrokenConnection, messages::readBodyFailed(ec.message()));
      }
      if (parser_.is_done()) bodyDone();
      if (got > 0 || parser_.is_done()) return got;
    }
  }

  // Starts watching for the client going away once nothing more is to be read.
  void bodyDone() {
    if (watching_ || handlerDone_) return;
    watching_ = true;
    // Bytes already buffered belong to a pipelined request: the client is still there.
    if (buffer_.size() > 0) return;
    watched_ = true;
    state_.watch(conn_, request_.context());
  }

  void handlerReturned() {
    handlerDone_ = true;
    if (watched_) state_.unwatch(conn_);
    watched_ = false;
  }

  // Reads and drops an unread body so that the connection can carry the next request.
  bool discardBody() {
    if (parser_.is_done()) return true;
    if (broken_) return false;
    if (expectContinue_ && !continueSent_) return false;
    // A large body is not worth reading just to keep the connection.
    if (auto left = parser_.content_length_remaining(); left && *left > kDiscardLimit) return false;
    readDeadline_ = SteadyClock::now() + state_.options.readHeaderTimeout;
    char scratch[16384];
    std::size_t total = 0;
    while (total <= kDiscardLimit) {
      auto n = readBody(scratch);
      if (!n) return false;
      if (*n == 0) return true;
      total += *n;
    }
    return false;
  }

 private:
  void commit(bool final) {
    committed_ = true;
    // An unread body decides now whether the connection can be reused, so
    // that the header can say "Connection: close".
    if (!parser_.is_done() && !discardBody()) keepAlive_ = false;
    if (request_.body().exceededLimit()) keepAlive_ = false;
    if (equalFold(sent_.get("Connection"), "close")) keepAlive_ = false;
    if (state_.shuttingDownNow()) keepAlive_ = false;
    if (bodyAllowed_ && !declared_) {
      if (final) {
        if (!isHead_ || written_ > 0) sent_.set("Content-Length", std::to_string(written_));
      } else if (isHead_) {
        // No body follows, so no framing is needed.
      } else if (!http10_) {
        chunked_ = true;
      } else {
        keepAlive_ = false;  // the end of the body is the end of the connection
      }
    }

    bhttp::response<bhttp::empty_body> res;
    res.version(11);
    res.result(static_cast<unsigned>(status_));
    if (bhttp::int_to_status(static_cast<unsigned>(status_)) == bhttp::status::unknown) {
      res.reason("status code " + std::to_string(status_));
    }
    for (const auto& [name, value] : sent_.fields()) {
      if (!isToken(name)) continue;
      if (equalFold(name, "Connection")) continue;
      // Line breaks in a value would start a new field.
      if (value.find_first_of("\r\n") != std::string::npos) {
        std::string clean = value;
        for (char& c : clean) {
          if (c == '\r' || c == '\n') c = ' ';
        }
        res.insert(name, clean);
      } else {
        res.insert(name, value);
      }
    }
    if (!sent_.has("Date")) res.set(bhttp::field::date, currentDate());
    if (chunked_) res.set(bhttp::field::transfer_encoding, "chunked");
    if (!keepAlive_) {
      res.set(bhttp::field::connection, "close");
    } else if (http10_) {
      res.set(bhttp::field::connection, "keep-alive");
    }
    bhttp::response_serializer<bhttp::empty_body> sr(res);
    StringSink sink(head_);
    beast::error_code ec;
    bhttp::write_header(sink, sr, ec);
  }

  // Sends the header (when not yet sent), the buffered bytes and `extra`;
  // `last` ends a chunked body.
  Status emit(std::string_view extra, bool last) {
    if (failed_) return fail(*failed_);
    if (!committed_) commit(false);
    std::size_t len = pending_.size() + extra.size();
    std::string prefix;
    iovec v[6];
    int count = 0;
    auto add = [&](std::string_view s) {
      if (!s.empty()) v[count++] = iovec{const_cast<char*>(s.data()), s.size()};
    };
    add(head_);
    if (chunked_ && len > 0) {
      prefix = hexSize(len);
      add(prefix);
    }
    add(pending_);
    add(extra);
    if (chunked_ && len > 0) add("\r\n");
    if (chunked_ && last) add("0\r\n\r\n");
    if (count == 0) return {};
    int err = socket_.writeAll(std::span<iovec>(v, count));
    head_.clear();
    pending_.clear();
    if (err) {
      failed_ = writeError(err);
      // The client can no longer get an answer: stop the work done for it.
      request_.context().cancel();
      return fail(*failed_);
    }
    return {};
  }

  ServerState& state_;
  Conn& conn_;
  Socket& socket_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
  Request& request_;

  Headers header_;
  Headers sent_;
  int status_ = 0;
  bool bodyAllowed_ = true;
  bool isHead_ = false;
  bool http10_ = false;
  bool keepAlive_ = true;
  bool expectContinue_ = false;
  bool continueSent_ = false;
  bool committed_ = false;
  bool chunked_ = false;
  bool broken_ = false;
  bool watching_ = false;
  bool handlerDone_ = false;
  bool watched_ = false;
  std::optional<std::uint64_t> declared_;
  std::uint64_t written_ = 0;
  std::string head_;
  std::string pending_;
  std::optional<Error> failed_;
  std::optional<SteadyClock::time_point> readDeadline_;
};

Result<std::size_t> ConnectionBody::read(std::span<char> buf) { return ex_.readBody(buf); }

enum class Next { keep, close, closeLinger };

// Reads the request header; anything but Next::keep ends the connection
// (after a refusal where the client can be told why).
Next readHeader(ServerState& state, Socket& socket, beast::flat_buffer& buffer, RequestParser& parser,
                SteadyClock::time_point headerStart) {
  parser.header_limit(static_cast<std::uint32_t>(state.options.maxHeaderBytes));
  parser.body_limit(boost::none);
  socket.readDeadline = headerStart + state.options.readHeaderTimeout;
  socket.writeDeadline.reset();
  ReadStream stream(socket);
  beast::error_code ec;
  bhttp::read_header(stream, buffer, parser, ec);
  if (!ec) return Next::keep;
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    refuse(socket, "431 Request Header Fields Too Large", state.options);
    return Next::closeLinger;
  }
  if (ec == beast::error::timeout || ec == net::error::eof || ec == bhttp::error::end_of_stream ||
      ec == bhttp::error::partial_message || ec.category() == beast::system_category()) {
    return Next::close;
  }
  refuse(socket, "400 Bad Request", state.options);
  return Next::closeLinger;
}

Next serveRequest(ServerState& state, Conn& conn, const Context& connCtx, Socket& socket, beast::flat_buffer& buffer,
                  RequestParser& parser) {
  Headers& headers = parser.headers;
  unsigned version = static_cast<unsigned>(parser.version);
  auto hosts = headers.values("Host");
  if (hosts.size() > 1 || (version == 11 && hosts.empty())) {
    refuse(socket, "400 Bad Request", state.options);
    return Next::closeLinger;
  }
  // Only chunked bodies are understood; anything else would leave the body
  // to be read as the next request.
  if (headers.has("Transfer-Encoding")) {
    if (headers.has("Content-Length")) {
      refuse(socket, "400 Bad Request", state.options);
      return Next::closeLinger;
    }
    if (!parser.chunked()) {
      refuse(socket, "501 Not Implemented", state.options);
      return Next::closeLinger;
    }
  }
  std::string_view expect = headers.get("Expect");
  if (!expect.empty() && !equalFold(expect, "100-continue")) {
    refuse(socket, "417 Expectation Failed", state.options);
    return Next::closeLinger;
  }
  auto made = Request::make(std::move(parser.method), parser.target, std::move(headers));
  if (!made) {
    refuse(socket, "400 Bad Request", state.options);
    return Next::closeLinger;
  }
  Request request = std::move(*made);
  request.setVersion(1, static_cast<int>(version % 10));
  request.setRemoteAddr(conn.peer);
  request.setContext(connCtx.withCancel());
  request.setShutdownContext(state.shutdownCtx);

  Exchange ex(state, conn, socket, buffer, parser, request);
  request.setBody(Body(std::make_unique<ConnectionBody>(ex)));
  if (parser.is_done()) ex.bodyDone();
  bool threw = false;
  try {
    state.handler(request, ex);
  } catch (...) {
    // A fault in a handler ends its connection, not the server.
    threw = true;
  }
  ex.handlerReturned();
  request.context().cancel();
  if (threw) return Next::close;
  ex.finish();
  if (!ex.keepAlive()) return parser.is_done() ? Next::close : Next::closeLinger;
  return Next::keep;
}

// Half-closes and reads what the client still sends for a moment, so that
// closing with unread input does not reset the connection before the
// client has read the answer.
void lingerClose(Socket& socket) {
  ::shutdown(socket.fd(), SHUT_WR);
  socket.readDeadline = SteadyClock::now() + kLingerTime;
  char scratch[4096];
  int err = 0;
  while (socket.readSome(scratch, sizeof scratch, err) > 0) {
  }
}

}  // namespace

void serveConnection(const std::shared_ptr<ServerState>& state, const std::shared_ptr<Conn>& conn) {
  Socket socket(conn->fd);
  Next next = Next::close;
  // Whatever a request holds or throws, it ends this connection only.
  try {
    // One context per connection: requests hang below it, not below the
    // server's, whose lock every connection would share.
    const Context connCtx = state->base.withCancel();
    beast::flat_buffer buffer(state->options.maxHeaderBytes + kBufferSlack);
    bool first = true;
    for (;;) {
      // Until its header is complete a request is not in progress: the
      // connection is idle, and a shutdown closes it.
      SteadyClock::time_point headerStart;
      if (buffer.size() == 0) {
        socket.readDeadline = first ? conn->acceptedAt + state->options.readHeaderTimeout
                                    : SteadyClock::now() + state->options.idleTimeout;
        int err = 0;
        auto space = buffer.prepare(4096);
        long n = socket.readSome(space.data(), space.size(), err);
        if (n <= 0) {
          next = Next::close;
          break;
        }
        buffer.commit(static_cast<std::size_t>(n));
        headerStart = first ? conn->acceptedAt : SteadyClock::now();
      } else {
        headerStart = SteadyClock::now();
      }
      RequestParser parser;
      next = readHeader(*state, socket, buffer, parser, headerStart);
      if (next != Next::keep) break;
      if (!state->beginRequest(*conn)) {
        next = Next::close;
        break;
      }
      next = serveRequest(*state, *conn, connCtx, socket, buffer, parser);
      bool keep = state->endRequest(*conn);
      if (next != Next::keep) break;
      if (!keep) {
        next = Next::close;
        break;
      }
      first = false;
    }
    if (next == Next::closeLinger) lingerClose(socket);
  } catch (...) {  // NOLINT(bugprone-empty-catch): ends this connection only, as said above
  }
  state->connectionDone(conn);
}

}  // namespace velk::http::detail
