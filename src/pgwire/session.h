// What the layers of one connection share: the transport with its receive
// buffer, how to reach the server again (for a cancel request), and what the
// server has said about the session.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "pgwire/dialer.h"
#include "pgwire/framing.h"
#include "pgwire/messages.h"
#include "pgwire/protocol.h"
#include "pgwire/transport.h"

namespace velk::pgwire {

struct Session {
  std::shared_ptr<Dialer> dialer;
  std::string host;
  std::uint16_t port = 0;
  std::unique_ptr<Transport> transport;
  MessageBuffer in;

  std::map<std::string, std::string> serverParameters;
  std::uint32_t backendPid = 0;
  std::uint32_t backendKey = 0;
  bool haveKey = false;
  bool broken = false;
  char txStatus = kTransactionIdle;
  int protocolMinor = 0;
  // The caller said the server speaks openGauss's extensions.
  bool openGauss = false;
  // The server answered the openGauss start-up version as PostgreSQL does.
  bool peerIsPostgres = false;

  // openGauss's readings of request codes and error fields apply.
  bool gaussProtocol() const { return openGauss && !peerIsPostgres; }

  Result<Message> receive(const Context& ctx) { return in.receive(ctx, *transport); }
  Status send(const Context& ctx, std::string_view bytes) { return transport->writeAll(ctx, bytes); }

  // Marks the connection unusable and closes the socket.
  void hangUp();
  // A message whose fields did not fill it: nothing after it can be read in
  // step, so the connection is given up with a protocol error.
  Error outOfStep(std::string_view text = messages::messageLengthMismatch);

  // Keep what these messages say; false when the body is malformed.
  bool takeParameterStatus(std::string_view body);
  bool takeReadyForQuery(std::string_view body);
  bool takeBackendKey(std::string_view body);
  // NegotiateProtocolVersion: the peer is PostgreSQL, whatever the caller said.
  bool takeNegotiation(std::string_view body);
};

}  // namespace velk::pgwire
