/*
 * Writes a zip archive front to back through byte sinks. Between begin and end, write deflates an
 * entry's data in chunks and updates its checksum and sizes, which end then emits behind the data.
 * Each entry's name, offset and totals stay in entries_ until close turns them into the central
 * directory. Everything ZipWriter outputs passes through emit, whose running offset_ supplies the
 * positions the directory records.
 */
#include "sync/zip_writer.h"

#include <zlib.h>

#include <stdexcept>

#include "sync/messages.h"

namespace velk::sync {

namespace {

// Zip fields are little-endian: 0x0008 goes out as bytes 08 00 whatever the host's byte order.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

constexpr std::uint32_t kDataDescriptorFlag = 0x0008;
constexpr std::uint32_t kDeflate = 8;
constexpr std::uint32_t kRegularFile = 0100644;
// Made by Unix (3), zip 2.0: readers take the high half of the external
// attributes as the Unix mode.
constexpr std::uint32_t kMadeBy = (3u << 8) | 20;
constexpr std::uint32_t kNeeded = 20;

z_stream* zs(void* p) { return static_cast<z_stream*>(p); }

}  // namespace

// A write that fits exactly passes, and the budget shrinks only once the inner sink has accepted
// the bytes.
Status BoundedSink::write(std::string_view bytes) {
  if (bytes.size() > remaining_) return fail(error_);
  if (Status st = out_.write(bytes); !st) return st;
  remaining_ -= bytes.size();
  return {};
}

// With size 4, writing "abcdef" passes on "abcd" and keeps "ef". size_ must be above zero for the
// loop to advance.
Status BufferedSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t take = std::min(bytes.size(), size_ - buffer_.size());
    buffer_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (buffer_.size() == size_) {
      if (Status st = flush(); !st) return st;
    }
  }
  return {};
}

// Sends the partial last block, so it must be called after the final write. The buffer is emptied
// even on failure, and those bytes are not sent again.
Status BufferedSink::flush() {
  if (buffer_.empty()) return {};
  Status st = out_.write(buffer_);
  buffer_.clear();
  return st;
}

ZipWriter::ZipWriter(ByteSink& out) : out_(out) {
  auto* s = new z_stream{};
  // Negative window bits select raw deflate, without the zlib header and trailer, as zip entries
  // need.
  if (deflateInit2(s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete s;
    throw std::runtime_error("deflateInit2");
  }
  stream_ = s;
  chunk_.resize(16384);
}

ZipWriter::~ZipWriter() {
  deflateEnd(zs(stream_));
  delete zs(stream_);
}

Status ZipWriter::emit(std::string_view bytes) {
  if (Status st = out_.write(bytes); !st) return st;
  offset_ += bytes.size();
  return {};
}

Status ZipWriter::begin(std::string_view name, Record record) {
  if (open_) {
    if (Status st = end(); !st) return st;
  }
  Entry e;
  e.name = std::string(name);
  // Taken before the local header goes out, since the directory must point at that header.
  e.offset = offset_;
  e.record = record;
  e.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  std::string h;
  put32(h, 0x04034b50);
  put16(h, kNeeded);
  put16(h, kDataDescriptorFlag);
  put16(h, kDeflate);
  put16(h, 0);  // time
  put16(h, 0);  // date
  put32(h, 0);  // crc, sizes: in the data descriptor
  put32(h, 0);
  put32(h, 0);
  put16(h, static_cast<std::uint32_t>(name.size()));
  put16(h, 0);
  h.append(name);
  entries_.push_back(std::move(e));
  open_ = true;
  deflateReset(zs(stream_));
  return emit(h);
}

Status ZipWriter::deflateSome(std::string_view bytes, bool finish) {
  z_stream* s = zs(stream_);
  s->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s->avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    s->next_out = reinterpret_cast<Bytef*>(chunk_.data());
    s->avail_out = static_cast<uInt>(chunk_.size());
    const int rc = deflate(s, finish ? Z_FINISH : Z_NO_FLUSH);
    const std::size_t produced = chunk_.size() - s->avail_out;
    if (produced > 0) {
      if (Status st = emit(std::string_view(chunk_.data(), produced)); !st) return st;
      entries_.back().compressed += produced;
    }
    // Without finish, a full chunk may hide pending output, so the loop runs again even when the
    // input is used up; with finish, only Z_STREAM_END proves the stream complete.
    if (finish ? rc == Z_STREAM_END : (s->avail_in == 0 && s->avail_out != 0)) return {};
    // Z_BUF_ERROR only means that this call could make no progress, as when the previous chunk was
    // filled exactly.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(std::string(messages::compressEntryFailed));
  }
}

// Needs an entry opened by begin; size counts the bytes before compression.
Status ZipWriter::write(std::string_view bytes) {
  Entry& e = entries_.back();
  e.crc = static_cast<std::uint32_t>(
      crc32(e.crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  e.size += bytes.size();
  return deflateSome(bytes, false);
}

Status ZipWriter::end() {
  if (!open_) return {};
  open_ = false;
  if (Status st = deflateSome({}, true); !st) return st;
  const Entry& e = entries_.back();
  std::string d;
  put32(d, 0x08074b50);
  put32(d, e.crc);
  put32(d, static_cast<std::uint32_t>(e.compressed));
  put32(d, static_cast<std::uint32_t>(e.size));
  return emit(d);
}

Status ZipWriter::close() {
  if (closed_) return {};
  closed_ = true;
  if (Status st = end(); !st) return st;
  std::string c;
  // Read after end, so that the last data descriptor is counted.
  const std::uint64_t start = offset_;
  for (const Entry& e : entries_) {
    put32(c, 0x02014b50);
    put16(c, kMadeBy);
    put16(c, kNeeded);
    put16(c, kDataDescriptorFlag);
    put16(c, kDeflate);
    put16(c, 0);
    put16(c, 0);
    put32(c, e.crc);
    put32(c, static_cast<std::uint32_t>(e.compressed));
    put32(c, e.record.declaredSize.value_or(static_cast<std::uint32_t>(e.size)));
    put16(c, static_cast<std::uint32_t>(e.name.size()));
    put16(c, 0);  // extra
    put16(c, 0);  // comment
    put16(c, 0);  // disk
    put16(c, 0);  // internal attributes
    // The mode goes in the high half: 0100644 is 0x81a4, so the default becomes 0x81a40000.
    put32(c, e.record.mode.value_or(kRegularFile) << 16);
    put32(c, static_cast<std::uint32_t>(e.offset));
    c.append(e.name);
  }
  // Measured before the end record is appended, which is not part of the directory.
  const std::size_t directorySize = c.size();
  put32(c, 0x06054b50);
  put16(c, 0);
  put16(c, 0);
  put16(c, static_cast<std::uint32_t>(entries_.size()));
  put16(c, static_cast<std::uint32_t>(entries_.size()));
  put32(c, static_cast<std::uint32_t>(directorySize));
  put32(c, static_cast<std::uint32_t>(start));
  put16(c, 0);
  return emit(c);
}

}  // namespace velk::sync
