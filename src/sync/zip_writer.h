// A streaming zip writer: each entry is deflated as it is written and
// followed by a data descriptor, so the output needs no seeking and a byte
// budget on it stops an archive as soon as it grows too large. Entries carry
// no modification time (date and time fields zero) and the mode of a
// regular file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velk::sync {

// Where bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status write(std::string_view bytes) = 0;
};

// A sink over another with a byte budget: a write larger than what remains
// writes nothing and fails with the prepared error.
class BoundedSink : public ByteSink {
 public:
  BoundedSink(ByteSink& out, std::uint64_t remaining, std::string error)
      : out_(out), remaining_(remaining), error_(std::move(error)) {}
  Status write(std::string_view bytes) override;
  std::uint64_t remaining() const { return remaining_; }

 private:
  ByteSink& out_;
  std::uint64_t remaining_;
  std::string error_;
};

// Gathers writes into blocks of `size` bytes before passing them on.
class BufferedSink : public ByteSink {
 public:
  BufferedSink(ByteSink& out, std::size_t size) : out_(out), size_(size) { buffer_.reserve(size); }
  Status write(std::string_view bytes) override;
  Status flush();

 private:
  ByteSink& out_;
  std::size_t size_;
  std::string buffer_;
};

class StringSink : public ByteSink {
 public:
  Status write(std::string_view bytes) override {
    bytes_.append(bytes);
    return {};
  }
  std::string bytes_;
};

class ZipWriter {
 public:
  // What the central directory records of an entry, when it should differ
  // from what was written (crafted archives in tests).
  struct Record {
    std::optional<std::uint32_t> declaredSize;
    std::optional<std::uint32_t> mode;  // Unix mode bits, file type included
  };

  explicit ZipWriter(ByteSink& out);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  Status begin(std::string_view name, Record record = {});
  Status write(std::string_view bytes);
  Status end();
  // Ends an open entry and writes the central directory.
  Status close();

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    Record record;
  };
  Status emit(std::string_view bytes);
  Status deflateSome(std::string_view bytes, bool finish);

  ByteSink& out_;
  void* stream_ = nullptr;  // z_stream
  std::vector<Entry> entries_;
  bool open_ = false;
  bool closed_ = false;
  std::uint64_t offset_ = 0;
  std::string chunk_;
};

}  // namespace velk::sync
