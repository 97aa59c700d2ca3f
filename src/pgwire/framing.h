// Message framing: frontend messages built with their length word reserved
// and filled in at the end, backend messages read whole under a length cap
// of their type, and a field reader that tells whether a body was consumed
// exactly. A body its fields do not fill exactly means the stream is out of
// step: nothing after it can be trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "pgwire/protocol.h"
#include "pgwire/transport.h"

namespace velk::pgwire {

// Text fields go out NUL-terminated, so they cannot carry a NUL of their own.
inline bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The longest length word accepted at all.
inline constexpr std::size_t kMaxMessage = std::size_t{1} << 30;
// The longest length word of a message type that is short by nature but not of fixed size.
inline constexpr std::size_t kMaxShortMessage = 30000;

// The longest length word (which counts itself) that a message of `type` may declare.
std::size_t maxMessageLength(BackendMessage type);
// Messages that never carry a body (their cap is the length word alone).
bool bodiless(BackendMessage type);

struct Message {
  BackendMessage type{};
  std::string_view body;  // valid until the next read
};

// Builds frontend messages into one buffer so a whole exchange goes out in one write.
class MessageWriter {
 public:
  explicit MessageWriter(std::string& out) : out_(out) {}
  void begin(FrontendMessage type);
  // The packets before a session (start-up, SSLRequest, CancelRequest) have no type byte.
  void beginUntyped();
  void int16(std::int16_t v);
  void int32(std::int32_t v);
  void byte(char c) { out_.push_back(c); }
  void cstr(std::string_view s);
  void bytes(std::string_view s) { out_.append(s); }
  // Fills the length word reserved by `begin`.
  void end();

 private:
  std::string& out_;
  std::size_t start_ = 0;
};

// Reads the fields of one backend message; a field past the end sets `ok` false.
class MessageReader {
 public:
  explicit MessageReader(std::string_view body) : body_(body) {}
  bool ok = true;
  std::int32_t int32();
  std::int16_t int16();
  char byte();
  std::string_view cstr();
  std::string_view bytes(std::size_t n);
  // The unread part, consumed.
  std::string_view rest();
  // The unread part, left unread.
  std::string_view remaining() const { return body_.substr(pos_); }
  bool atEnd() const { return pos_ == body_.size(); }
  // Every field was there and nothing is left over.
  bool complete() const { return ok && atEnd(); }

 private:
  void bad() {
    ok = false;
    pos_ = body_.size();
  }
  std::string_view body_;
  std::size_t pos_ = 0;
};

// The receive side of one connection: a buffer that keeps whole messages
// and whatever part of the next one has arrived.
class MessageBuffer {
 public:
  // One whole message. A length word under 4 or over its type's cap is a
  // protocol error, found before the body is waited for.
  Result<Message> receive(const Context& ctx, Transport& transport);
  // Bytes have arrived that no one has read yet.
  bool pending() const { return end_ != start_; }
  void clear() { start_ = end_ = 0; }

 private:
  Status fill(const Context& ctx, Transport& transport, std::size_t need);

  std::string in_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace velk::pgwire
