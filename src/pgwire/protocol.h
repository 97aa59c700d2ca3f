// The codes of the protocol by name: message type bytes, authentication
// request codes, the fields of error reports, and the codes of the untyped
// packets sent before a session exists.
#pragma once

#include <cstdint>

namespace velk::pgwire {

// Version 3.0; openGauss's own clients send 3.51.
inline constexpr std::int32_t kProtocol30 = 196608;
inline constexpr std::int32_t kProtocolGauss = 196659;
// Stand in for the version word of the start-up packet.
inline constexpr std::int32_t kSslRequestCode = 80877103;
inline constexpr std::int32_t kCancelRequestCode = 80877102;

inline int protocolMinorOf(std::int32_t version) { return version & 0xffff; }
// From this minor version on openGauss sends an iteration count instead of a server signature.
inline constexpr int kGaussIterationMinor = 50;

// The one-byte answer to an SSLRequest.
enum class SslAnswer : char { accepted = 'S', refused = 'N' };

enum class BackendMessage : char {
  authentication = 'R',
  backendKeyData = 'K',
  bindComplete = '2',
  closeComplete = '3',
  commandComplete = 'C',
  copyBothResponse = 'W',
  copyData = 'd',
  copyDone = 'c',
  copyInResponse = 'G',
  copyOutResponse = 'H',
  dataRow = 'D',
  emptyQueryResponse = 'I',
  errorResponse = 'E',
  negotiateProtocolVersion = 'v',
  noData = 'n',
  noticeResponse = 'N',
  notificationResponse = 'A',
  parameterStatus = 'S',
  parseComplete = '1',
  portalSuspended = 's',
  readyForQuery = 'Z',
  rowDescription = 'T',
};

enum class FrontendMessage : char {
  bind = 'B',
  copyFail = 'f',
  describe = 'D',
  execute = 'E',
  parse = 'P',
  password = 'p',  // also SASLInitialResponse and SASLResponse
  query = 'Q',
  sync = 'S',
  terminate = 'X',
};

// What Describe describes.
enum class DescribeTarget : char { portal = 'P' };

// The code that starts an Authentication message. openGauss reads 10 and 11
// its own way and adds 13; which family applies depends on the peer.
enum class AuthRequest : std::int32_t {
  ok = 0,
  cleartextPassword = 3,
  md5Password = 5,
  sasl = 10,
  saslContinue = 11,
  saslFinal = 12,
  gaussSha256 = 10,
  gaussMd5Sha256 = 11,
  gaussSm3 = 13,
};

// How an openGauss server stored the password, sent with the SHA256 and SM3 challenges.
enum class GaussStoredMethod : std::int32_t { plain = 0, md5 = 1, sha256 = 2, sm3 = 3 };

// The field letters of ErrorResponse and NoticeResponse; a zero byte ends the list.
enum class ErrorField : char {
  end = '\0',
  severity = 'S',
  severityName = 'V',
  code = 'C',
  message = 'M',
  detail = 'D',
  hint = 'H',
  position = 'P',
  internalPosition = 'p',
  internalQuery = 'q',
  where = 'W',
  schema = 's',
  table = 't',
  column = 'c',    // openGauss: internal error code
  dataType = 'd',  // openGauss: module
  constraint = 'n',
  file = 'F',
  line = 'L',
  routine = 'R',
};

// The transaction status of ReadyForQuery: idle, in a transaction, in a failed one.
inline constexpr char kTransactionIdle = 'I';

// Format codes of parameters and result columns.
inline constexpr std::int16_t kFormatText = 0;
inline constexpr std::int16_t kFormatBinary = 1;
// The length word of a NULL parameter or cell.
inline constexpr std::int32_t kNullLength = -1;
// A parameter type of 0 lets the server infer it.
inline constexpr std::int32_t kUnspecifiedType = 0;
// Execute's row limit for "all rows".
inline constexpr std::int32_t kAllRows = 0;

}  // namespace velk::pgwire
