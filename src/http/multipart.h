// A streaming reader of multipart/form-data bodies: parts in order, each
// read as a stream, so that large files never sit in memory.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "http/request.h"

namespace velk::http {

class MultipartReader {
 public:
  // Nullopt unless the request is multipart/form-data with a boundary.
  static std::optional<MultipartReader> open(Request& request);

  // Moves to the next part (skipping what is left of the current one) and
  // reads its headers; false when there is none.
  Result<bool> nextPart();
  // The form name and the file name's last path element of the part.
  const std::string& formName() const { return name_; }
  const std::string& fileName() const { return fileName_; }
  // The part's bytes; 0 at its end.
  Result<std::size_t> read(std::span<char> buf);

 private:
  MultipartReader(Body& body, std::string boundary) : body_(&body), delimiter_("\r\n--" + boundary) {}
  // At least `want` bytes buffered unless the body ended; false at its end.
  Result<bool> fill(std::size_t want);
  std::string_view buffered() const { return std::string_view(buf_).substr(pos_); }
  void consume(std::size_t n);

  Body* body_;
  std::string delimiter_;
  std::string buf_ = "\r\n";  // so that the first delimiter looks like the others
  std::size_t pos_ = 0;
  bool bodyEnded_ = false;
  bool started_ = false;  // the first delimiter has been found
  bool inPart_ = false;
  bool finished_ = false;
  std::string name_;
  std::string fileName_;
};

}  // namespace velk::http
