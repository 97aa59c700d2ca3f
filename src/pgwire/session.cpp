/*
 * Records what the server says about a session and gives the connection up when it can no longer
 * be read in step. The take methods read the whole body first and store only once it proves
 * complete, so a malformed message changes nothing; hanging up is left to their caller.
 */
#include "pgwire/session.h"

#include "pgwire/errors.h"

namespace velk::pgwire {

void Session::hangUp() {
  broken = true;
  if (transport) transport->close();
}

Error Session::outOfStep(std::string_view text) {
  hangUp();
  return Error(errProtocol, std::string(text));
}

bool Session::takeParameterStatus(std::string_view body) {
  MessageReader r(body);
  std::string_view name = r.cstr();
  std::string_view value = r.cstr();
  if (!r.complete()) return false;
  // A parameter reported again replaces its earlier value.
  serverParameters[std::string(name)] = std::string(value);
  return true;
}

bool Session::takeReadyForQuery(std::string_view body) {
  MessageReader r(body);
  char status = r.byte();
  if (!r.complete()) return false;
  txStatus = status;
  return true;
}

bool Session::takeBackendKey(std::string_view body) {
  MessageReader r(body);
  auto pid = static_cast<std::uint32_t>(r.int32());
  auto key = static_cast<std::uint32_t>(r.int32());
  if (!r.complete()) return false;
  backendPid = pid;
  backendKey = key;
  haveKey = true;
  return true;
}

bool Session::takeNegotiation(std::string_view body) {
  MessageReader r(body);
  r.int32();  // the newest minor version the server speaks
  std::int32_t unknownOptions = r.int32();
  // Testing r.ok ends the loop at the first failed read, however large a count the message claims;
  // a negative count reads no names.
  for (std::int32_t i = 0; i < unknownOptions && r.ok; ++i) r.cstr();
  if (!r.complete()) return false;
  // From here gaussProtocol() is false, which also changes how later error fields are read.
  peerIsPostgres = true;
  return true;
}

}  // namespace velk::pgwire
