#include "pgwire/connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>

#include "pgwire/auth.h"
#include "pgwire/errors.h"

namespace velk::pgwire {

namespace {

constexpr std::int32_t kProtocol30 = 196608;      // 3.0
constexpr std::int32_t kProtocolGauss = 196659;   // 3.51, what openGauss clients send
constexpr std::int32_t kSslRequestCode = 80877103;
constexpr std::int32_t kCancelRequestCode = 80877102;
constexpr std::size_t kMaxMessage = std::size_t{1} << 30;
constexpr std::size_t kReadChunk = 64 * 1024;
// How long a cancelled statement may take to end before the connection is given up.
constexpr std::chrono::seconds kCancelGrace{2};
// The server's own ceiling for openGauss iteration counts.
constexpr std::int32_t kMaxGaussIterations = 134217728;

// Builds frontend messages into one buffer so a whole exchange goes out in one write.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void begin(char type) {
    if (type != 0) out_.push_back(type);
    start_ = out_.size();
    out_.append(4, '\0');
  }
  void int16(std::int16_t v) {
    out_.push_back(static_cast<char>((v >> 8) & 0xff));
    out_.push_back(static_cast<char>(v & 0xff));
  }
  void int32(std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((u >> shift) & 0xff));
  }
  void cstr(std::string_view s) {
    out_.append(s);
    out_.push_back('\0');
  }
  void bytes(std::string_view s) { out_.append(s); }
  void end() {
    auto len = static_cast<std::uint32_t>(out_.size() - start_);
    for (int i = 0; i < 4; ++i) out_[start_ + static_cast<std::size_t>(i)] = static_cast<char>((len >> (24 - 8 * i)) & 0xff);
  }

 private:
  std::string& out_;
  std::size_t start_ = 0;
};

// Reads the fields of one backend message; a short body sets `ok` false.
class Reader {
 public:
  explicit Reader(std::string_view body) : body_(body) {}
  bool ok = true;
  std::int32_t int32() {
    if (body_.size() - pos_ < 4) return bad();
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(body_[pos_++]);
    return static_cast<std::int32_t>(v);
  }
  std::int16_t int16() {
    if (body_.size() - pos_ < 2) return static_cast<std::int16_t>(bad());
    auto v = static_cast<std::uint16_t>(static_cast<unsigned char>(body_[pos_]) << 8 |
                                        static_cast<unsigned char>(body_[pos_ + 1]));
    pos_ += 2;
    return static_cast<std::int16_t>(v);
  }
  std::string_view cstr() {
    std::size_t end = body_.find('\0', pos_);
    if (end == std::string_view::npos) {
      bad();
      return {};
    }
    std::string_view s = body_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return s;
  }
  std::string_view bytes(std::size_t n) {
    if (body_.size() - pos_ < n) {
      bad();
      return {};
    }
    std::string_view s = body_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  std::string_view rest() const { return body_.substr(pos_); }
  bool atEnd() const { return pos_ == body_.size(); }

 private:
  int bad() {
    ok = false;
    pos_ = body_.size();
    return 0;
  }
  std::string_view body_;
  std::size_t pos_ = 0;
};

Error protocolError(std::string text) { return Error(errProtocol, std::move(text)); }

Error serverError(std::string_view body) {
  Reader r(body);
  std::string_view message, detail, sqlstate;
  while (r.ok && !r.atEnd()) {
    auto field = r.bytes(1);
    if (!r.ok || field[0] == '\0') break;
    std::string_view value = r.cstr();
    // openGauss reuses 'c' and 'd' for other meanings; only these letters are read.
    switch (field[0]) {
      case 'M': message = value; break;
      case 'D': detail = value; break;
      case 'C': sqlstate = value; break;
      default: break;
    }
  }
  std::string text(message.empty() ? std::string_view("数据库服务器报告错误") : message);
  if (!detail.empty()) text.append(" (").append(detail).append(")");
  return Error(errServer, std::move(text), std::string(sqlstate));
}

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

bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<SslMode> parseSslMode(std::string_view text) {
  if (text == "disable") return SslMode::disable;
  if (text == "allow") return SslMode::allow;
  if (text == "prefer") return SslMode::prefer;
  if (text == "require") return SslMode::require;
  if (text == "verify-ca") return SslMode::verifyCa;
  if (text == "verify-full") return SslMode::verifyFull;
  return std::nullopt;
}

// Arms the transport's wake-up for the length of one operation.
class Connection::Exchange {
 public:
  Exchange(Transport& t, const Context& ctx) : t_(t) { t_.arm(ctx); }
  ~Exchange() { t_.disarm(); }

 private:
  Transport& t_;
};

Result<std::unique_ptr<Connection>> Connection::connect(const Context& ctx, const Config& config) {
  if (hasNul(config.user) || hasNul(config.database) || hasNul(config.password)) {
    return fail("连接参数不能包含 NUL 字符。");
  }
  for (const auto& [name, value] : config.parameters) {
    if (name.empty() || hasNul(name) || hasNul(value)) return fail("连接参数不能包含 NUL 字符。");
  }
  std::unique_ptr<Connection> conn(new Connection(config));
  conn->dialer_ = config.dialer ? config.dialer : std::make_shared<TcpDialer>(config.dialTimeout);

  bool passwordSent = false;
  SslMode first = config.sslMode == SslMode::allow ? SslMode::disable : config.sslMode;
  Status st = conn->open(ctx, first, passwordSent);
  // "allow" tries TLS only when the server turned the plain connection away
  // before any password went out (openGauss counts failed logins).
  if (!st && config.sslMode == SslMode::allow && !passwordSent && !ctx.done()) {
    const Error* server = findError(st.error(), errServer);
    if (server != nullptr && server->detail() == "28000") {
      conn->transport_.reset();
      conn->inStart_ = conn->inEnd_ = 0;
      st = conn->open(ctx, SslMode::require, passwordSent);
    }
  }
  if (!st) {
    conn->broken_ = true;
    conn->transport_.reset();
    return fail(st.error());
  }
  return conn;
}

Connection::~Connection() { close(); }

Status Connection::open(const Context& ctx, SslMode mode, bool& passwordSent) {
  auto fd = dialer_->dial(ctx, config_.host, config_.port);
  if (!fd) return fail(fd.error());
  transport_ = std::make_unique<Transport>(*fd);
  transport_->setOperationTimeout(config_.ioTimeout);
  Exchange exchange(*transport_, ctx);

  if (auto st = negotiateTls(ctx, mode); !st) return st;

  std::int32_t version = kProtocol30;
  if (config_.engine == Engine::openGauss && !config_.openGaussProtocol30) version = kProtocolGauss;
  protocolMinor_ = version & 0xffff;

  std::vector<std::pair<std::string, std::string>> params = {
      {"user", config_.user},
      {"database", config_.database},
      {"client_encoding", "UTF8"},
      {"DateStyle", "ISO"},
      {"timezone", "UTC"},
      {"extra_float_digits", "3"},
  };
  if (config_.database.empty()) params.erase(params.begin() + 1);
  for (const auto& [name, value] : config_.parameters) {
    auto it = std::find_if(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
    if (it != params.end()) {
      it->second = value;
    } else {
      params.emplace_back(name, value);
    }
  }
  std::string out;
  Writer w(out);
  w.begin(0);
  w.int32(version);
  for (const auto& [name, value] : params) {
    w.cstr(name);
    w.cstr(value);
  }
  w.bytes(std::string_view("\0", 1));
  w.end();
  if (auto st = transport_->writeAll(ctx, out); !st) return st;

  if (auto st = authenticate(ctx, passwordSent); !st) return st;

  for (;;) {
    auto m = readMessage(ctx);
    if (!m) return fail(m.error());
    Reader r(m->body);
    switch (m->type) {
      case 'S': {
        std::string_view name = r.cstr();
        std::string_view value = r.cstr();
        if (r.ok) serverParameters_[std::string(name)] = std::string(value);
        break;
      }
      case 'K':
        backendPid_ = static_cast<std::uint32_t>(r.int32());
        backendKey_ = static_cast<std::uint32_t>(r.int32());
        haveKey_ = r.ok;
        break;
      case 'N':
      case 'v':
        break;
      case 'E':
        return fail(serverError(m->body));
      case 'Z':
        txStatus_ = m->body.empty() ? 'I' : m->body[0];
        return {};
      default:
        return fail(protocolError("数据库服务器在启动时返回了意外的消息。"));
    }
  }
}

Status Connection::negotiateTls(const Context& ctx, SslMode mode) {
  if (mode == SslMode::disable || mode == SslMode::allow) return {};
  std::string out;
  Writer w(out);
  w.begin(0);
  w.int32(kSslRequestCode);
  w.end();
  if (auto st = transport_->writeAll(ctx, out); !st) return st;
  // Exactly one byte: anything the server sends after it must come through TLS.
  char answer = 0;
  auto n = transport_->readSome(ctx, &answer, 1);
  if (!n) return fail(n.error());
  if (answer == 'N') {
    if (mode == SslMode::prefer) return {};
    return fail(errTLSUnsupported, "数据库服务器不支持 SSL 连接。");
  }
  if (answer != 'S') return fail(protocolError("数据库服务器不接受 SSL 请求。"));
  TlsSettings settings;
  settings.verifyChain = mode == SslMode::verifyCa || mode == SslMode::verifyFull;
  settings.verifyHost = mode == SslMode::verifyFull;
  settings.caFile = config_.caFile;
  settings.host = config_.host;
  return transport_->startTls(ctx, settings);
}

Status Connection::sendPassword(const Context& ctx, std::string_view text) {
  std::string out;
  Writer w(out);
  w.begin('p');
  w.cstr(text);
  w.end();
  return transport_->writeAll(ctx, out);
}

Status Connection::authenticate(const Context& ctx, bool& passwordSent) {
  std::optional<ScramClient> scram;
  bool scramVerified = false;
  for (;;) {
    auto m = readMessage(ctx);
    if (!m) return fail(m.error());
    if (m->type == 'v') {
      // Only PostgreSQL answers 3.51 this way; its request codes are read as SASL.
      peerIsPostgres_ = true;
      continue;
    }
    if (m->type == 'N') continue;
    if (m->type == 'E') return fail(serverError(m->body));
    if (m->type != 'R') return fail(protocolError("数据库服务器在认证时返回了意外的消息。"));

    Reader r(m->body);
    std::int32_t code = r.int32();
    if (!r.ok) return fail(protocolError("数据库服务器的认证请求无效。"));
    std::string_view rest = r.rest();
    bool gauss = config_.engine == Engine::openGauss && !peerIsPostgres_;
    // A SASL body starts with a mechanism name; openGauss's starts with a stored-method number.
    if (gauss && code == 10 && rest.substr(0, 6) == "SCRAM-") gauss = false;

    if (code == 0) {
      if (scram && !scramVerified) return fail(protocolError("数据库服务器未完成 SCRAM 认证。"));
      return {};
    }
    if (code == 3) {
      passwordSent = true;
      if (auto st = sendPassword(ctx, config_.password); !st) return st;
      continue;
    }
    if (code == 5) {
      if (rest.size() < 4) return fail(protocolError("数据库服务器的认证请求无效。"));
      passwordSent = true;
      if (auto st = sendPassword(ctx, md5PasswordReply(config_.user, config_.password, rest.substr(0, 4))); !st) {
        return st;
      }
      continue;
    }
    if (gauss && (code == 10 || code == 11 || code == 13)) {
      if (auto st = answerGaussChallenge(ctx, code, rest); !st) return st;
      passwordSent = true;
      continue;
    }
    if (code == 10) {
      bool offered = false;
      Reader mech(rest);
      for (std::string_view name = mech.cstr(); mech.ok && !name.empty(); name = mech.cstr()) {
        if (name == "SCRAM-SHA-256") offered = true;
      }
      if (!offered) return fail(protocolError("数据库服务器要求的 SASL 认证机制不受支持。"));
      scram.emplace("", config_.password, ScramClient::randomNonce());
      std::string first = scram->clientFirst();
      std::string out;
      Writer w(out);
      w.begin('p');
      w.cstr("SCRAM-SHA-256");
      w.int32(static_cast<std::int32_t>(first.size()));
      w.bytes(first);
      w.end();
      passwordSent = true;
      if (auto st = transport_->writeAll(ctx, out); !st) return st;
      continue;
    }
    if (code == 11 && scram) {
      auto final = scram->clientFinal(rest);
      if (!final) return fail(final.error());
      std::string out;
      Writer w(out);
      w.begin('p');
      w.bytes(*final);
      w.end();
      if (auto st = transport_->writeAll(ctx, out); !st) return st;
      continue;
    }
    if (code == 12 && scram) {
      if (auto st = scram->verifyServerFinal(rest); !st) return st;
      scramVerified = true;
      continue;
    }
    return fail(protocolError("不支持数据库服务器要求的认证方式（请求代码 " + std::to_string(code) + "）。"));
  }
}

Status Connection::answerGaussChallenge(const Context& ctx, int code, std::string_view body) {
  auto invalid = [] { return fail(protocolError("数据库服务器的认证请求无效。")); };
  Reader r(body);
  if (code == 11) {
    std::string_view saltHex = r.bytes(64);
    std::string_view md5Salt = r.bytes(4);
    std::string salt;
    if (!r.ok || !unhex(saltHex, salt)) return invalid();
    // The challenge carries no iteration count; the server's default is the
    // count its stored verifier most likely holds.
    return sendPassword(ctx, gaussMd5Sha256Reply(config_.password, saltHex, md5Salt, 10000, true));
  }
  std::int32_t method = r.int32();
  if (!r.ok) return invalid();
  if (code == 10 && method == 1) {
    std::string_view salt4 = r.bytes(4);
    if (!r.ok) return invalid();
    return sendPassword(ctx, gaussSha256OfMd5Reply(config_.user, config_.password, salt4));
  }
  if (code == 10 && method != 0 && method != 2) {
    return fail(protocolError("不支持数据库服务器的密码存储方式（" + std::to_string(method) + "）。"));
  }
  GaussHash hash = code == 13 ? GaussHash::sm3 : GaussHash::sha256;
  std::string salt, token;
  if (!unhex(r.bytes(64), salt) || !unhex(r.bytes(8), token) || !r.ok) return invalid();

  if (protocolMinor_ >= 50) {
    std::int32_t iterations = r.int32();
    if (!r.ok || iterations < 1 || iterations > kMaxGaussIterations) return invalid();
    return sendPassword(ctx, gaussProof(gaussKeys(hash, config_.password, salt, iterations), token));
  }
  // Protocol 3.0: no iteration count, but a signature that only a server
  // knowing the password's keys can make. Find the count it was made with.
  std::string_view signature = r.bytes(64);
  if (!r.ok) return invalid();
  std::string lowered(signature);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (int iterations : {10000, 2048}) {
    GaussKeys keys = gaussKeys(hash, config_.password, salt, iterations);
    if (gaussServerSignature(keys, token) == lowered) return sendPassword(ctx, gaussProof(keys, token));
  }
  broken_ = true;
  transport_->close();
  return fail(protocolError("数据库服务器的签名不正确，已断开连接。"));
}

Result<Connection::Message> Connection::readMessage(const Context& ctx) {
  auto fill = [&](std::size_t need) -> Status {
    while (inEnd_ - inStart_ < need) {
      // Only the unread tail of a message moves, so the buffer stays near one read's size.
      if (inStart_ > 0) {
        std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
        inEnd_ -= inStart_;
        inStart_ = 0;
      }
      std::size_t want = std::max(need - (inEnd_ - inStart_), kReadChunk);
      if (in_.size() < inEnd_ + want) in_.resize(inEnd_ + want);
      auto n = transport_->readSome(ctx, in_.data() + inEnd_, in_.size() - inEnd_);
      if (!n) return fail(n.error());
      inEnd_ += *n;
    }
    return {};
  };
  if (auto st = fill(5); !st) return fail(st.error());
  const char* p = in_.data() + inStart_;
  std::uint32_t len = 0;
  for (int i = 1; i <= 4; ++i) len = len << 8 | static_cast<unsigned char>(p[i]);
  if (len < 4 || len > kMaxMessage) return fail(protocolError("数据库服务器返回了无效的消息长度。"));
  if (auto st = fill(1 + len); !st) return fail(st.error());
  Message m;
  m.type = in_[inStart_];
  m.body = std::string_view(in_.data() + inStart_ + 5, len - 4);
  inStart_ += 1 + len;
  return m;
}

Result<CommandResult> Connection::query(const Context& ctx, std::string_view sql, std::span<const Param> params,
                                        ResultSink* sink) {
  if (broken_ || !transport_) return fail(errBrokenConnection, "数据库连接已不可用。");
  if (hasNul(sql)) return fail("SQL 语句不能包含 NUL 字符。");
  if (params.size() > 65535) return fail("SQL 语句的参数过多。");
  if (auto err = ctx.err()) return fail(*err);

  bool anyBinary = false;
  std::size_t size = sql.size() + 64 + params.size() * 8;
  for (const Param& p : params) {
    anyBinary = anyBinary || (!p.null && p.binary);
    size += p.value.size();
  }
  std::string out;
  out.reserve(size);
  Writer w(out);
  w.begin('P');
  w.cstr("");
  w.cstr(sql);
  w.int16(static_cast<std::int16_t>(params.size()));
  for (std::size_t i = 0; i < params.size(); ++i) w.int32(0);  // let the server infer each type
  w.end();
  w.begin('B');
  w.cstr("");
  w.cstr("");
  if (anyBinary) {
    w.int16(static_cast<std::int16_t>(params.size()));
    for (const Param& p : params) w.int16(!p.null && p.binary ? 1 : 0);
  } else {
    w.int16(0);
  }
  w.int16(static_cast<std::int16_t>(params.size()));
  for (const Param& p : params) {
    if (p.null) {
      w.int32(-1);
    } else {
      w.int32(static_cast<std::int32_t>(p.value.size()));
      w.bytes(p.value);
    }
  }
  w.int16(0);  // every result column in text format
  w.end();
  w.begin('D');
  w.bytes("P");
  w.cstr("");
  w.end();
  w.begin('E');
  w.cstr("");
  w.int32(0);
  w.end();
  w.begin('S');
  w.end();

  Exchange exchange(*transport_, ctx);
  if (auto st = transport_->writeAll(ctx, out); !st) {
    broken_ = true;
    return fail(st.error());
  }
  return finishExchange(ctx, sink);
}

Result<CommandResult> Connection::simpleQuery(const Context& ctx, std::string_view sql) {
  if (broken_ || !transport_) return fail(errBrokenConnection, "数据库连接已不可用。");
  if (hasNul(sql)) return fail("SQL 语句不能包含 NUL 字符。");
  if (auto err = ctx.err()) return fail(*err);
  std::string out;
  Writer w(out);
  w.begin('Q');
  w.cstr(sql);
  w.end();
  Exchange exchange(*transport_, ctx);
  if (auto st = transport_->writeAll(ctx, out); !st) {
    broken_ = true;
    return fail(st.error());
  }
  return finishExchange(ctx, nullptr);
}

Result<CommandResult> Connection::finishExchange(const Context& ctx, ResultSink* sink) {
  CommandResult result;
  std::optional<Error> serverErr;
  for (;;) {
    auto m = readMessage(ctx);
    if (!m) {
      Error err = m.error();
      if (endedByCaller(err)) {
        // The caller gave up: stop the statement on the server and try to
        // get back in step, so the connection can be used again.
        transport_->disarm();
        if (!drainAfterCancel()) {
          broken_ = true;
          transport_->close();
        }
        return fail(ctx.err().value_or(err));
      }
      broken_ = true;
      transport_->close();
      // A server that ends the session says why first (a FATAL report): keep
      // its text and SQLSTATE, with the lost connection as the cause.
      if (serverErr && serverErr->tag() == &errServer) {
        return fail(Error::wrapped(errServer, serverErr->message(), err, serverErr->detail()));
      }
      return fail(err);
    }
    Reader r(m->body);
    switch (m->type) {
      case '1':  // ParseComplete
      case '2':  // BindComplete
      case '3':  // CloseComplete
      case 'n':  // NoData
      case 'I':  // EmptyQueryResponse
      case 's':  // PortalSuspended
      case 'N':  // NoticeResponse
      case 'A':  // NotificationResponse
      case 'd':  // CopyData
      case 'c':  // CopyDone
        break;
      case 'S': {
        std::string_view name = r.cstr();
        std::string_view value = r.cstr();
        if (r.ok) serverParameters_[std::string(name)] = std::string(value);
        break;
      }
      case 'T': {
        if (sink == nullptr || serverErr) break;
        int n = r.int16();
        for (int i = 0; i < n && r.ok; ++i) {
          std::string_view name = r.cstr();
          r.int32();  // table OID
          r.int16();  // column number
          auto oid = static_cast<std::uint32_t>(r.int32());
          r.int16();  // type size
          r.int32();  // type modifier
          r.int16();  // format
          if (r.ok) sink->column(name, oid, typeName(config_.engine, oid));
        }
        if (!r.ok) serverErr = protocolError("数据库服务器返回了无效的列描述。");
        break;
      }
      case 'D': {
        if (sink == nullptr || serverErr) break;
        int n = r.int16();
        for (int i = 0; i < n && r.ok; ++i) {
          std::int32_t len = r.int32();
          if (len < 0) {
            sink->cell(std::nullopt);
          } else {
            std::string_view v = r.bytes(static_cast<std::size_t>(len));
            if (r.ok) sink->cell(v);
          }
        }
        if (!r.ok) serverErr = protocolError("数据库服务器返回了无效的数据行。");
        break;
      }
      case 'C': {
        std::string_view tag = r.cstr();
        result.tag.assign(tag);
        result.rowsAffected = rowsOfTag(tag);
        break;
      }
      case 'E':
        if (!serverErr) serverErr = serverError(m->body);
        break;
      case 'G': {  // CopyInResponse: this client sends no COPY data
        std::string out;
        Writer w(out);
        w.begin('f');
        w.cstr("COPY FROM STDIN is not supported");
        w.end();
        if (auto st = transport_->writeAll(ctx, out); !st) {
          broken_ = true;
          transport_->close();
          return fail(st.error());
        }
        break;
      }
      case 'H':
      case 'W':
        break;
      case 'Z':
        txStatus_ = m->body.empty() ? 'I' : m->body[0];
        if (serverErr) return fail(*serverErr);
        return result;
      default:
        broken_ = true;
        transport_->close();
        return fail(protocolError("数据库服务器返回了无法识别的消息。"));
    }
  }
}

Status Connection::drainAfterCancel() {
  Context grace = Context().withTimeout(kCancelGrace);
  (void)cancel(grace);
  Exchange exchange(*transport_, grace);
  for (;;) {
    auto m = readMessage(grace);
    if (!m) return fail(m.error());
    if (m->type == 'Z') {
      txStatus_ = m->body.empty() ? 'I' : m->body[0];
      return {};
    }
  }
}

Status Connection::cancel(const Context& ctx) {
  if (!haveKey_) return {};
  auto fd = dialer_->dial(ctx, config_.host, config_.port);
  if (!fd) return fail(fd.error());
  Transport t(*fd);
  t.arm(ctx);
  std::string out;
  Writer w(out);
  w.begin(0);
  w.int32(kCancelRequestCode);
  w.int32(static_cast<std::int32_t>(backendPid_));
  w.int32(static_cast<std::int32_t>(backendKey_));
  w.end();
  Status st = t.writeAll(ctx, out);
  if (st) {
    // The server closes the socket once it has taken the request.
    char c;
    (void)t.readSome(ctx, &c, 1);
  }
  t.disarm();
  return st;
}

bool Connection::stale() const {
  if (broken_ || !transport_) return true;
  return inEnd_ != inStart_ || transport_->readable();
}

void Connection::close() {
  if (!transport_) return;
  if (!broken_) {
    std::string out;
    Writer w(out);
    w.begin('X');
    w.end();
    Context quick = Context().withTimeout(std::chrono::seconds(1));
    (void)transport_->writeAll(quick, out);
  }
  broken_ = true;
  transport_.reset();
}

}  // namespace velk::pgwire
