/*
 * Converts between protocol messages and bytes, with integers in big-endian order. MessageWriter
 * appends to a caller's string and patches the length in afterwards; MessageBuffer cuts the
 * incoming stream into whole messages, whose bodies MessageReader then takes apart field by field.
 * Bodies and fields are views into the receive buffer, so they must be used or copied before the
 * next receive.
 */
#include "pgwire/framing.h"

#include <algorithm>
#include <cstring>

#include "pgwire/errors.h"
#include "pgwire/messages.h"

namespace velk::pgwire {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kLengthWord = 4;
constexpr std::size_t kHeader = 1 + kLengthWord;

}  // namespace

// Lengths here leave out the type byte: ReadyForQuery may declare 5, four for the length word and
// one for the status. An unknown type falls under the short cap, so it can still be read whole and
// then refused by the caller.
std::size_t maxMessageLength(BackendMessage type) {
  switch (type) {
    // Rows, column lists, server reports and COPY data grow with the data.
    case BackendMessage::dataRow:
    case BackendMessage::rowDescription:
    case BackendMessage::errorResponse:
    case BackendMessage::noticeResponse:
    case BackendMessage::copyData: return kMaxMessage;
    case BackendMessage::readyForQuery: return kLengthWord + 1;
    case BackendMessage::backendKeyData: return kLengthWord + 8;
    default: return bodiless(type) ? kLengthWord : kMaxShortMessage;
  }
}

bool bodiless(BackendMessage type) {
  switch (type) {
    case BackendMessage::parseComplete:
    case BackendMessage::bindComplete:
    case BackendMessage::closeComplete:
    case BackendMessage::noData:
    case BackendMessage::emptyQueryResponse:
    case BackendMessage::portalSuspended:
    case BackendMessage::copyDone: return true;
    default: return false;
  }
}

void MessageWriter::begin(FrontendMessage type) {
  out_.push_back(static_cast<char>(type));
  beginUntyped();
}

void MessageWriter::beginUntyped() {
  // Marks the length word, not the type byte before it, because the declared length does not count
  // the type.
  start_ = out_.size();
  out_.append(kLengthWord, '\0');
}

void MessageWriter::int16(std::int16_t v) {
  out_.push_back(static_cast<char>((v >> 8) & 0xff));
  out_.push_back(static_cast<char>(v & 0xff));
}

void MessageWriter::int32(std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((u >> shift) & 0xff));
}

void MessageWriter::cstr(std::string_view s) {
  out_.append(s);
  out_.push_back('\0');
}

void MessageWriter::end() {
  // Must run before the next begin, which moves start_. A Sync message has just its length word
  // after the type byte, so 4 is written as 00 00 00 04.
  auto len = static_cast<std::uint32_t>(out_.size() - start_);
  for (std::size_t i = 0; i < kLengthWord; ++i) {
    out_[start_ + i] = static_cast<char>((len >> (24 - 8 * i)) & 0xff);
  }
}

std::int32_t MessageReader::int32() {
  // pos_ never passes the end of the body, so this subtraction cannot wrap. After a failed read
  // bad() moves pos_ to the end, and later integer reads fail as well, so callers may check ok
  // once after several fields.
  if (body_.size() - pos_ < 4) {
    bad();
    return 0;
  }
  std::uint32_t v = 0;
  // The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended into the
  // higher bits.
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(body_[pos_++]);
  return static_cast<std::int32_t>(v);
}

std::int16_t MessageReader::int16() {
  if (body_.size() - pos_ < 2) {
    bad();
    return 0;
  }
  auto v = static_cast<std::uint16_t>(static_cast<unsigned char>(body_[pos_]) << 8 |
                                      static_cast<unsigned char>(body_[pos_ + 1]));
  pos_ += 2;
  return static_cast<std::int16_t>(v);
}

char MessageReader::byte() {
  if (atEnd()) {
    bad();
    return '\0';
  }
  return body_[pos_++];
}

std::string_view MessageReader::cstr() {
  std::size_t end = body_.find('\0', pos_);
  if (end == std::string_view::npos) {
    bad();
    return {};
  }
  std::string_view s = body_.substr(pos_, end - pos_);
  pos_ = end + 1;
  return s;
}

std::string_view MessageReader::bytes(std::size_t n) {
  // A zero n succeeds even at the end of the body, which is how an empty cell is read.
  if (body_.size() - pos_ < n) {
    bad();
    return {};
  }
  std::string_view s = body_.substr(pos_, n);
  pos_ += n;
  return s;
}

std::string_view MessageReader::rest() {
  std::string_view s = body_.substr(pos_);
  pos_ = body_.size();
  return s;
}

Status MessageBuffer::fill(const Context& ctx, Transport& transport, std::size_t need) {
  while (end_ - start_ < need) {
    // Only the unread tail of a message moves, so the buffer stays near one read's size.
    if (start_ > 0) {
      std::memmove(in_.data(), in_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    // Asks for at least 64 KiB, so one read may bring in several short messages. With 5 bytes held
    // and 200000 needed, want is 199995 and the buffer grows to 200000.
    std::size_t want = std::max(need - (end_ - start_), kReadChunk);
    if (in_.size() < end_ + want) in_.resize(end_ + want);
    auto n = transport.readSome(ctx, in_.data() + end_, in_.size() - end_);
    if (!n) return fail(n.error());
    end_ += *n;
  }
  return {};
}

Result<Message> MessageBuffer::receive(const Context& ctx, Transport& transport) {
  if (auto st = fill(ctx, transport, kHeader); !st) return fail(st.error());
  const char* p = in_.data() + start_;
  auto type = static_cast<BackendMessage>(p[0]);
  std::uint32_t len = 0;
  for (std::size_t i = 1; i <= kLengthWord; ++i) len = len << 8 | static_cast<unsigned char>(p[i]);
  // A length under 4 would make the body size below wrap around, and the cap stops the buffer from
  // growing to whatever size the peer declares.
  if (len < kLengthWord || len > maxMessageLength(type)) {
    return fail(errProtocol, std::string(messages::messageLengthInvalid));
  }
  if (auto st = fill(ctx, transport, 1 + len); !st) return fail(st.error());
  Message m;
  m.type = type;
  // Computed from in_ again, since the second fill may have moved or reallocated the bytes that p
  // pointed to.
  m.body = std::string_view(in_.data() + start_ + kHeader, len - kLengthWord);
  // The bytes are marked as read but stay in place until the next fill moves or overwrites them,
  // which keeps the returned body valid until then.
  start_ += 1 + len;
  return m;
}

}  // namespace velk::pgwire
