/*
 * Takes a connected transport to the point where the server accepts statements. The order is
 * fixed: TLS is settled first so that the start-up message and log-in travel inside it, then the
 * server's messages are read until it reports ready. The first failure ends the sequence and is
 * returned. What the server says about itself is kept in the Session, where later steps, such as
 * reading an error's fields, depend on it.
 */
#include "pgwire/startup.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "pgwire/authentication.h"
#include "pgwire/errors.h"
#include "pgwire/framing.h"
#include "pgwire/messages.h"
#include "pgwire/server_report.h"

namespace velk::pgwire {

namespace {

// Success does not by itself mean encryption: disable and allow return before asking, and prefer
// carries on in plain text when the server refuses.
Status negotiateTls(const Context& ctx, Session& s, const Config& config, SslMode mode) {
  if (mode == SslMode::disable || mode == SslMode::allow) return {};
  std::string out;
  MessageWriter w(out);
  w.beginUntyped();
  w.int32(kSslRequestCode);
  w.end();
  if (auto st = s.send(ctx, out); !st) return st;
  // Exactly one byte: anything the server sends after it must come through TLS.
  char answer = 0;
  // Reading through a larger buffer could swallow the first bytes of the handshake, which OpenSSL
  // must read from the socket itself.
  auto n = s.transport->readSome(ctx, &answer, 1);
  if (!n) return fail(n.error());
  if (answer == static_cast<char>(SslAnswer::refused)) {
    if (mode == SslMode::prefer) return {};
    return fail(errTLSUnsupported, std::string(messages::sslUnsupported));
  }
  if (answer != static_cast<char>(SslAnswer::accepted)) return fail(errProtocol, std::string(messages::sslRefused));
  TlsSettings settings;
  // verifyCa checks the certificate chain alone; verifyFull checks the chain and the host name.
  settings.verifyChain = mode == SslMode::verifyCa || mode == SslMode::verifyFull;
  settings.verifyHost = mode == SslMode::verifyFull;
  settings.caFile = config.caFile;
  settings.host = config.host;
  return s.transport->startTls(ctx, settings);
}

}  // namespace

std::int32_t startupVersion(const Config& config) {
  return config.openGauss && !config.openGaussProtocol30 ? kProtocolGauss : kProtocol30;
}

std::string startupMessage(const Config& config, std::int32_t version) {
  std::vector<std::pair<std::string, std::string>> params = {
      {"user", config.user}, {"database", config.database}, {"client_encoding", "UTF8"},
      {"DateStyle", "ISO"},  {"timezone", "UTC"},           {"extra_float_digits", "3"},
  };
  // The index relies on database being second in the list above, so this must come before the
  // caller's parameters are merged. With the entry left out, PostgreSQL takes the user name as the
  // database.
  if (config.database.empty()) params.erase(params.begin() + 1);
  for (const auto& [name, value] : config.parameters) {
    // Names are compared exactly: a caller's "DateStyle" replaces the value in place, while
    // "datestyle" is added at the end and both are sent.
    auto it = std::find_if(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
    if (it != params.end()) {
      it->second = value;
    } else {
      params.emplace_back(name, value);
    }
  }
  std::string out;
  MessageWriter w(out);
  w.beginUntyped();
  w.int32(version);
  for (const auto& [name, value] : params) {
    w.cstr(name);
    w.cstr(value);
  }
  w.byte('\0');  // the end of the list
  w.end();
  return out;
}

Status startUp(const Context& ctx, Session& s, const Config& config, SslMode mode, bool& passwordSent) {
  if (auto st = negotiateTls(ctx, s, config, mode); !st) return st;

  std::int32_t version = startupVersion(config);
  // Set before anything is read, so it holds the minor version asked for, not one the server has
  // confirmed.
  s.protocolMinor = protocolMinorOf(version);
  if (auto st = s.send(ctx, startupMessage(config, version)); !st) return st;

  if (auto st = authenticate(ctx, s, config, passwordSent); !st) return st;

  // The reports may come in any order and number; only ReadyForQuery ends the loop with success.
  for (;;) {
    auto m = s.receive(ctx);
    if (!m) return fail(m.error());
    bool whole = true;
    switch (m->type) {
      case BackendMessage::parameterStatus: whole = s.takeParameterStatus(m->body); break;
      case BackendMessage::backendKeyData: whole = s.takeBackendKey(m->body); break;
      case BackendMessage::noticeResponse: whole = wellFormedNotice(m->body); break;
      case BackendMessage::negotiateProtocolVersion: whole = s.takeNegotiation(m->body); break;
      case BackendMessage::errorResponse: {
        // The flag is asked for at this moment because a negotiation message earlier in the
        // exchange may have switched it off. A readable error is returned as it stands; a
        // malformed one closes the connection.
        auto err = serverError(m->body, s.gaussProtocol());
        return fail(err ? std::move(*err) : s.outOfStep());
      }
      case BackendMessage::readyForQuery:
        if (!s.takeReadyForQuery(m->body)) return fail(s.outOfStep());
        return {};
      default: return fail(errProtocol, std::string(messages::unexpectedAtStartup));
    }
    if (!whole) return fail(s.outOfStep());
  }
}

}  // namespace velk::pgwire
