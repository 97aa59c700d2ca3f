/*
 * Turns a request target into its decoded parts and serves the body as a pull stream with an
 * optional byte limit. Request::make runs parseTarget first and wraps the given string in a
 * StringSource, so a hand-made body passes through the same Body::read as any other source. Body
 * keeps its progress in consumed_, ended_ and exceeded_; the last two are final, and readAll is a
 * loop over read under a temporary limit.
 */
#include "http/request.h"

#include "base/codec.h"
#include "http/messages.h"

#include <algorithm>

namespace velk::http {

namespace {

class StringSource : public BodySource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(std::span<char> buf) override {
    // pos_ never passes the size, so the subtraction cannot wrap; once all is read n is 0, which
    // Body takes as the end.
    std::size_t n = std::min(buf.size(), bytes_.size() - pos_);
    std::copy_n(bytes_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

Error badTarget() { return Error(errBadTarget, std::string(messages::targetInvalid)); }

}  // namespace

std::optional<std::string> unescapePath(std::string_view text) { return percentDecode(text, false); }
std::optional<std::string> unescapeQuery(std::string_view text) { return percentDecode(text, true); }

Result<Target> parseTarget(std::string_view target) {
  Target t;
  if (target == "*") {
    t.path = t.rawPath = "*";
    return t;
  }
  std::string_view rest = target;
  if (rest.empty()) return fail(badTarget());
  if (rest.front() != '/') {
    // Absolute form: scheme "://" authority [path] ["?" query].
    std::size_t colon = rest.find("://");
    if (colon == std::string_view::npos || colon == 0) return fail(badTarget());
    for (std::size_t i = 0; i < colon; ++i) {
      char c = rest[i];
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
      if (!ok) return fail(badTarget());
    }
    rest.remove_prefix(colon + 3);
    std::size_t end = rest.find_first_of("/?");
    t.host = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  std::size_t q = rest.find('?');
  std::string_view rawPath = rest.substr(0, q);
  if (q != std::string_view::npos) t.rawQuery = std::string(rest.substr(q + 1));
  // Decoded only after the split at '?', so an escaped "%3F" stays part of the path.
  auto path = unescapePath(rawPath);
  if (!path) return fail(badTarget());
  t.path = std::move(*path);
  t.rawPath = std::string(rawPath);
  return t;
}

Result<std::size_t> Body::read(std::span<char> buf) {
  if (exceeded_) return fail(errBodyTooLarge, std::string(messages::bodyTooLarge));
  if (ended_ || !source_) {
    ended_ = true;
    return 0;
  }
  std::span<char> target = buf;
  if (limit_) {
    // Ask for one byte past the limit so that a body of exactly the limit still ends cleanly.
    std::size_t room = *limit_ >= consumed_ ? *limit_ - consumed_ + 1 : 1;
    if (target.size() > room) target = target.first(room);
  }
  auto n = source_->read(target);
  if (!n) return n;
  if (*n == 0) {
    ended_ = true;
    return 0;
  }
  // With limit 10 and 8 bytes consumed, room is 3; if 3 arrive, 2 are delivered and the next read
  // fails. With 10 consumed, one more byte fails at once.
  if (limit_ && consumed_ + *n > *limit_) {
    exceeded_ = true;
    std::size_t allowed = *limit_ - consumed_;
    consumed_ = *limit_;
    if (allowed > 0) return allowed;
    return fail(errBodyTooLarge, std::string(messages::bodyTooLarge));
  }
  consumed_ += *n;
  return n;
}

Result<std::string> Body::readAll(std::size_t maxBytes) {
  auto saved = limit_;
  // Only ever tightens the limit, and counts from here: 100 bytes consumed and maxBytes 50 give a
  // limit of 150, unless a lower one is set.
  if (!limit_ || *limit_ > consumed_ + maxBytes) limit_ = consumed_ + maxBytes;
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  limit_ = saved;
  return out;
}

Result<Request> Request::make(std::string method, std::string_view target, Headers headers, std::string body) {
  auto parts = parseTarget(target);
  if (!parts) return fail(parts.error());
  Request r;
  r.method_ = std::move(method);
  r.target_ = std::string(target);
  // Must come before the moves below, which empty both parts and headers.
  r.host_ = parts->host.empty() ? std::string(headers.get("Host")) : parts->host;
  r.parts_ = std::move(*parts);
  r.headers_ = std::move(headers);
  r.body_ = Body(std::make_unique<StringSource>(std::move(body)));
  return r;
}

std::string Request::queryValue(std::string_view name) const {
  std::string_view rest = parts_.rawQuery;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    std::size_t eq = pair.find('=');
    auto key = unescapeQuery(pair.substr(0, eq));
    // A key that does not decode is passed over, but the first matching key decides the answer
    // even if its value is undecodable.
    if (!key || *key != name) continue;
    if (eq == std::string_view::npos) return "";
    auto value = unescapeQuery(pair.substr(eq + 1));
    return value ? *value : std::string();
  }
  return "";
}

}  // namespace velk::http
