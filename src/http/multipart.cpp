/*
 * Reads a multipart/form-data body as a stream, holding a window of it in buf_ from pos_ onward.
 * The caller opens a reader, calls nextPart() until it returns false, and may call read() for each
 * part's content until it returns 0. All input comes through fill() and is given up through
 * consume(), so a delimiter split across two body reads is still found. Both nextPart() and read()
 * leave the position just after a delimiter, where nextPart() decides between another part and the
 * end.
 */
#include "http/multipart.h"

#include "http/headers.h"
#include "http/messages.h"

namespace velk::http {

namespace {

// Compared with the bytes buffered while they hold no line end.
constexpr std::size_t maxPartHeaders = 16 * 1024;

Error malformed() { return Error(std::string(messages::multipartInvalid)); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of a parameter of a header such as Content-Disposition
// ("form-data; name=\"a\"; filename=\"b\""); quoted or plain.
std::optional<std::string> parameter(std::string_view header, std::string_view wanted) {
  // Skips the leading value, such as "form-data", and starts at the first parameter.
  std::size_t i = header.find(';');
  while (i != std::string_view::npos && i < header.size()) {
    ++i;
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
    std::size_t eq = header.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = trim(header.substr(i, eq - i));
    std::size_t j = eq + 1;
    std::string value;
    if (j < header.size() && header[j] == '"') {
      for (++j; j < header.size() && header[j] != '"'; ++j) {
        // A backslash makes the next byte literal, so an escaped quote does not end the value.
        if (header[j] == '\\' && j + 1 < header.size()) ++j;
        value.push_back(header[j]);
      }
      if (j < header.size()) ++j;
    } else {
      std::size_t end = header.find(';', j);
      value = std::string(trim(header.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
      j = end == std::string_view::npos ? header.size() : end;
    }
    if (equalFold(key, wanted)) return value;
    // The search starts after the closing quote, so in name="a;b" the inner semicolon is part of
    // the value.
    i = header.find(';', j);
  }
  return std::nullopt;
}

}  // namespace

std::optional<MultipartReader> MultipartReader::open(Request& request) {
  std::string_view type = request.header("Content-Type");
  const std::size_t semi = type.find(';');
  if (!equalFold(trim(type.substr(0, semi)), "multipart/form-data")) return std::nullopt;
  auto boundary = parameter(type, "boundary");
  // Without a usable boundary the result is the same nullopt as for another content type.
  if (!boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
  return MultipartReader(request.body(), *boundary);
}

void MultipartReader::consume(std::size_t n) {
  pos_ += n;
  // Erasing only when more than half the buffer is used moves fewer bytes than it frees: with
  // 100000 of 150000 consumed, 50000 move. Views from buffered() must not be used after this call.
  if (pos_ > 64 * 1024 && pos_ * 2 > buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
}

// The argument is the total to have buffered, not an extra amount. A body that ends too early
// gives false, not an error.
Result<bool> MultipartReader::fill(std::size_t want) {
  char chunk[64 * 1024];
  while (buffered().size() < want && !bodyEnded_) {
    auto n = body_->read(std::span<char>(chunk, sizeof chunk));
    if (!n) return fail(n.error());
    if (*n == 0) {
      bodyEnded_ = true;
      break;
    }
    buf_.append(chunk, *n);
  }
  return buffered().size() >= want;
}

Result<std::size_t> MultipartReader::read(std::span<char> out) {
  if (!inPart_ || out.empty()) return 0;
  // One byte past a delimiter tells whether it is one: "\r\n--b1x" inside
  // a part is content.
  auto filled = fill(delimiter_.size() + 1);
  if (!filled) return fail(filled.error());
  std::string_view data = buffered();
  std::size_t at = std::string_view::npos;
  for (std::size_t from = 0;; from = at + 1) {
    at = data.find(delimiter_, from);
    // A match at the very end of the data cannot be judged yet. The content before it is handed
    // out first, and the next call fetches the byte that follows.
    if (at == std::string_view::npos || at + delimiter_.size() >= data.size()) break;
    const char after = data[at + delimiter_.size()];
    if (after == '-' || after == ' ' || after == '\t' || after == '\r' || after == '\n') break;
  }
  std::size_t available;
  if (at != std::string_view::npos) {
    if (at == 0) {
      if (data.size() == delimiter_.size()) return fail(malformed());  // the body ended there
      // The rest of the delimiter line stays buffered for nextPart() to examine.
      consume(delimiter_.size());
      inPart_ = false;
      return 0;
    }
    available = at;
  } else {
    // A part has to be closed by a delimiter, so a body ending inside one is an error. Otherwise,
    // with a 6-byte delimiter and 10 bytes buffered, 5 are released and 5 held back.
    if (bodyEnded_) return fail(malformed());
    // The tail may be the start of a delimiter.
    available = data.size() - (delimiter_.size() - 1);
  }
  const std::size_t n = std::min(available, out.size());
  std::copy_n(data.data(), n, out.data());
  consume(n);
  return n;
}

Result<bool> MultipartReader::nextPart() {
  if (finished_) return false;
  if (!started_) {
    // Skip the preamble up to the first delimiter.
    for (;;) {
      auto filled = fill(delimiter_.size());
      if (!filled) return fail(filled.error());
      const std::size_t at = buffered().find(delimiter_);
      if (at != std::string_view::npos) {
        consume(at + delimiter_.size());
        break;
      }
      if (bodyEnded_) return fail(malformed());
      // Keeps one byte less than a delimiter, in case its beginning has already arrived.
      consume(buffered().size() - (delimiter_.size() - 1));
    }
    started_ = true;
  } else {
    char sink[16 * 1024];
    // Discards what the caller left unread. With a non-empty sink each call takes content, fails
    // or ends the part, so the loop terminates.
    while (inPart_) {
      auto n = read(std::span<char>(sink, sizeof sink));
      if (!n) return fail(n.error());
    }
  }
  // After a delimiter: "--" ends the body, else the line ends.
  if (auto filled = fill(2); !filled) return fail(filled.error());
  if (buffered().starts_with("--")) {
    finished_ = true;
    return false;
  }
  for (;;) {
    std::string_view data = buffered();
    const std::size_t eol = data.find("\r\n");
    if (eol != std::string_view::npos) {
      // Blanks may follow the delimiter on its line; other text makes the body malformed.
      if (!trim(data.substr(0, eol)).empty()) return fail(malformed());
      consume(eol + 2);
      break;
    }
    if (data.size() > 256 || bodyEnded_) return fail(malformed());
    // Asking for one byte more than is buffered forces another body read, after which the view is
    // taken again.
    if (auto filled = fill(data.size() + 1); !filled) return fail(filled.error());
  }
  // The part's headers up to the empty line.
  name_.clear();
  fileName_.clear();
  for (;;) {
    std::string_view data = buffered();
    const std::size_t eol = data.find("\r\n");
    if (eol == std::string_view::npos) {
      if (data.size() > maxPartHeaders || bodyEnded_) return fail(malformed());
      if (auto filled = fill(data.size() + 1); !filled) return fail(filled.error());
      continue;
    }
    std::string_view line = data.substr(0, eol);
    if (line.empty()) {
      consume(2);
      break;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalFold(trim(line.substr(0, colon)), "Content-Disposition")) {
      std::string_view value = line.substr(colon + 1);
      name_ = parameter(value, "name").value_or("");
      std::string file = parameter(value, "filename").value_or("");
      const std::size_t slash = file.find_last_of("/\\");
      // Drops directories: "a/b.txt" becomes "b.txt".
      fileName_ = slash == std::string::npos ? file : file.substr(slash + 1);
    }
    consume(eol + 2);
  }
  inPart_ = true;
  return true;
}

}  // namespace velk::http
