/*
 * Turns a Snapshot into a ZIP archive and back. Writing checks the snapshot first, then streams
 * row data, the schema and finally the manifest, because the manifest carries the SHA-256 of the
 * entries written before it. Reading goes the other way: index the entries, decode the manifest,
 * then the schema, then the rows of each table, checking size and digest as each entry is
 * consumed. verifyPackage is the gate both directions share, so a snapshot that was read obeys the
 * same rules as one that may be written. Limits on packed size, unpacked size and entry count are
 * applied on both sides too.
 */
#include "sync/package.h"

#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "base/codec.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/json_stream.h"
#include "base/unicode.h"
#include "sync/messages.h"

namespace velk::sync {

namespace {

using domain::RowPage;
using domain::RowValue;
using domain::Snapshot;
using domain::SnapshotTable;

// The name is tested but not trimmed, so surrounding spaces stay part of it and " a" and "a" count
// as two names.
bool validIdentifier(std::string_view name) {
  return !trimSpace(name).empty() && name.find('\0') == std::string_view::npos;
}

// A cell of kind json makes the row invalid. Rows read from an archive meet a similar rule
// earlier, where addRowLine refuses arrays and objects.
bool validRow(const RowPage& page, std::size_t row) {
  for (std::size_t c = 0; c < page.width(); ++c) {
    if (page.at(row, c).kind == RowValue::Kind::json) return false;
  }
  return true;
}

// "data/<n>.ndjson" with n a decimal number without leading zeros.
bool dataEntryName(std::string_view name) {
  constexpr std::string_view prefix = "data/", suffix = ".ndjson";
  // The length test leaves at least one character between prefix and suffix, so digits[0] below
  // exists; "data/.ndjson" has exactly 12 characters and is refused here.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // A first digit of 1 to 9 gives each number one spelling: "data/0.ndjson" and "data/01.ndjson"
  // both fail.
  if (digits[0] < '1' || digits[0] > '9') return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The closed list of names an archive may contain. readArchive refuses the whole package on any
// other name, which also rules out directories and paths such as "../x".
bool entryName(std::string_view name) {
  return name == "manifest.json" || name == "schema.json" || dataEntryName(name);
}

// Copies a text's bytes into the standard JSON form followed by a line feed.
template <class T>
std::string jsonFile(const T& value) {
  std::string out = json::encodeRecord(value);
  out.push_back('\n');
  return out;
}

// One entry being written: through the shared uncompressed budget into the
// zip entry and a SHA-256.
class EntrySink : public ByteSink {
 public:
  EntrySink(ZipWriter& zip, std::uint64_t& budget) : zip_(zip), budget_(budget) {}
  // The budget is tested before anything is passed on, so the subtraction cannot wrap, and it
  // shrinks only after the zip accepted the bytes. The hash covers uncompressed content, the same
  // bytes EntryReader hashes when reading.
  Status write(std::string_view bytes) override {
    if (bytes.size() > budget_) return fail(std::string(messages::unpackedTooLargeToExport));
    if (Status st = zip_.write(bytes); !st) return st;
    budget_ -= bytes.size();
    sha_.update(bytes);
    return {};
  }
  std::string digest() { return sha_.finishHex(); }

 private:
  ZipWriter& zip_;
  std::uint64_t& budget_;
  Sha256 sha_;
};

// Chains the sinks: entry content goes through zip_, whose compressed output passes buffer_ and
// then archive_, which is constructed with the package size limit, before reaching the caller's
// sink.
class PackageWriter {
 public:
  explicit PackageWriter(ByteSink& out)
      : archive_(out, maxPackageBytes, std::string(messages::packedTooLargeToExport)),
        buffer_(archive_, 4096),
        zip_(buffer_) {}

  // Writes one entry whose content `fill` produces; records its digest
  // unless it is the manifest.
  template <class Fill>
  Status entry(const std::string& name, Fill&& fill) {
    // files_ does not count the manifest, yet the manifest needs a free slot as well. With a limit
    // of N this allows N - 1 other entries plus the manifest, the same total readArchive accepts.
    if (files_.size() >= maxPackageEntries) return fail(std::string(messages::tooManyEntries));
    if (Status st = zip_.begin(name); !st) return st;
    EntrySink sink(zip_, budget_);
    if (Status st = fill(sink); !st) return st;
    if (Status st = zip_.end(); !st) return st;
    // The manifest cannot list its own digest, as writing the digest would change the content it
    // describes.
    if (name != "manifest.json") files_[name] = sink.digest();
    return {};
  }

  // Closing the zip produces the archive's directory, which lands in buffer_; the flush must come
  // second or the tail of the archive could stay in the buffer.
  Status close() {
    if (Status st = zip_.close(); !st) return st;
    return buffer_.flush();
  }

  // Entry name to SHA-256 in hex, filled as entries end. writeSnapshot copies it into the
  // manifest.
  std::map<std::string, std::string> files_;

 private:
  // Declaration order matters: members are constructed in this order, and buffer_ is built on
  // archive_ and zip_ on buffer_.
  BoundedSink archive_;
  BufferedSink buffer_;
  ZipWriter zip_;
  // One budget for the whole package: each EntrySink holds a reference to it, so what one entry
  // uses is gone for the next.
  std::uint64_t budget_ = maxUnpackedBytes;
};

// Writes one JSON object per line, reusing a single string for all rows. The size limit is tested
// before the line feed is added, so the line feed does not count towards it.
Status writeRows(ByteSink& sink, const RowPage& rows) {
  std::string line;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    line.clear();
    rows.appendRowJSON(line, r);
    if (line.size() > maxRowBytes) return fail(std::string(messages::rowTooLargeToExport));
    line.push_back('\n');
    if (Status st = sink.write(line); !st) return st;
  }
  return {};
}

// Entry order is data, schema.json, manifest.json. The catalogue needs the path and row count of
// each table, and the manifest needs the digests of all the others. Expects a snapshot that passed
// verifyPackage.
Status writeSnapshot(PackageWriter& w, const Snapshot& snapshot) {
  archiveCatalog catalog;
  std::vector<tableSummary> summaries;
  catalog.tables.reserve(snapshot.tables.size());
  for (std::size_t i = 0; i < snapshot.tables.size(); ++i) {
    const SnapshotTable& t = snapshot.tables[i];
    archiveTable a{t.name,        t.comment,          t.kind,        t.columns,    t.indexes, t.definition,
                   t.foreignKeys, t.includeStructure, t.includeData, std::nullopt, 0};
    if (t.includeData) {
      // The number is the table's position, not a running count of data files: if the second of
      // three tables has no data, the files are data/1.ndjson and data/3.ndjson.
      a.dataPath = "data/" + std::to_string(i + 1) + ".ndjson";
      // The count comes from the page itself and not from t.rowCount, so it agrees with the lines
      // written. Dereferencing rows relies on verifyPackage, which refuses includeData without
      // rows.
      a.rowCount = static_cast<std::int64_t>(t.rows->size());
      if (Status st = w.entry(*a.dataPath, [&](ByteSink& s) { return writeRows(s, *t.rows); }); !st) return st;
    }
    // Repeats part of the catalogue in the manifest. readArchive compares both lists position by
    // position, so they must be filled in the same order.
    summaries.push_back({t.name, t.includeStructure, t.includeData, a.rowCount});
    catalog.tables.push_back(std::move(a));
  }
  if (Status st = w.entry("schema.json", [&](ByteSink& s) { return s.write(jsonFile(catalog)); }); !st) return st;
  // Built only now because files_ is copied here; an entry written later would have no digest in
  // the manifest.
  manifestJSON m{"velk",
                 1,
                 snapshot.id,
                 snapshot.name,
                 snapshot.packageKind,
                 snapshot.engine,
                 snapshot.sourceVersion,
                 snapshot.sourceMode,
                 snapshot.connectionName,
                 snapshot.database,
                 snapshot.schema,
                 snapshot.createdAt,
                 snapshot.description,
                 w.files_,
                 std::move(summaries)};
  return w.entry("manifest.json", [&](ByteSink& s) { return s.write(jsonFile(m)); });
}

// --- reading ---

Error entryInvalid(std::string_view name, Error cause) {
  // The text has to be made before cause is moved into the wrapped error.
  std::string text = messages::entryInvalid(name, cause.message());
  return Error::wrapped(std::move(text), std::move(cause));
}

// libzip reading through a RandomReader.
struct SourceState {
  // Per-source state for sourceCallback. ReadPackage allocates it; once libzip has created the
  // source, the ZIP_SOURCE_FREE command deletes it.
  RandomReader* in;
  std::uint64_t size;
  std::uint64_t pos = 0;
  zip_error_t error;
};

// Answers libzip's commands from the RandomReader. Failures are recorded in the state's error and
// signalled by -1; libzip then fetches the details with ZIP_SOURCE_ERROR.
zip_int64_t sourceCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<SourceState*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: s->pos = 0; return 0;
    case ZIP_SOURCE_READ: {
      // Clamping pos to size makes a position past the end yield 0 bytes left instead of a huge
      // wrapped number.
      const std::uint64_t left = s->size - std::min(s->pos, s->size);
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, left));
      std::size_t got = 0;
      // readAt may deliver fewer bytes than asked, as pread can, so the loop goes on until the
      // request is filled or the input ends.
      while (got < want) {
        auto n = s->in->readAt(s->pos + got, std::span<char>(static_cast<char*>(data) + got, want - got));
        if (!n) {
          zip_error_set(&s->error, ZIP_ER_READ, EIO);
          return -1;
        }
        if (*n == 0) break;
        got += *n;
      }
      s->pos += got;
      return static_cast<zip_int64_t>(got);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = s->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      // The state is gone after this command; nothing may use it once the source has been freed.
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SEEK: {
      // libzip's helper decodes the seek arguments in data and refuses targets outside 0 to size,
      // setting the error itself.
      const zip_int64_t at = zip_source_seek_compute_offset(s->pos, s->size, data, len, &s->error);
      if (at < 0) return -1;
      s->pos = static_cast<std::uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(s->pos);
    case ZIP_SOURCE_SUPPORTS:
      // Seek and tell must be announced, since libzip looks for the directory at the end of the
      // archive. The -1 ends the variable argument list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

struct ZipClose {
  // Discarding closes the archive without writing anything back, and releases the source along
  // with it.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipClose>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

// A regular file by its recorded mode: Unix mode bits when a Unix system
// made the entry, the DOS directory bit otherwise.
bool regularEntry(zip_t* z, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, ZIP_FL_UNCHANGED, &system, &attributes) < 0) return false;
  if (system == ZIP_OPSYS_UNIX) {
    // The Unix mode sits in the upper 16 bits. Attributes 0x81A40000 give mode 0100644 and type
    // 0100000, a regular file; 0xA1FF0000 gives 0120777 and type 0120000, a symbolic link, which
    // is refused. Type 0 passes for entries that record permissions only.
    const std::uint32_t type = (attributes >> 16) & 0170000;
    return type == 0 || type == 0100000;
  }
  return (attributes & 0x10) == 0;
}

// The bytes of one entry, passed to a decoder in pieces through a limit of
// the declared size plus one.
class EntryReader {
 public:
  // The extra byte exposes an entry longer than declared: with 10 declared, up to 11 can be read,
  // and a total of 11 then fails the size check in ArchiveReader::read. Nothing beyond that byte
  // is unpacked.
  EntryReader(zip_file_t* file, std::uint64_t declared) : file_(file), left_(declared + 1) {}
  // Up to buf.size() bytes; 0 at the end or at the limit.
  Result<std::size_t> read(std::span<char> buf) {
    if (left_ == 0) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left_));
    const zip_int64_t n = zip_fread(file_, buf.data(), want);
    if (n < 0) return fail(std::string(messages::entryUnreadable));
    const auto got = static_cast<std::size_t>(n);
    // Total and hash advance with the bytes handed out, so they describe the whole entry only if
    // the decoder reads until it gets 0.
    sha_.update(std::string_view(buf.data(), got));
    left_ -= got;
    total_ += got;
    return got;
  }
  std::uint64_t total() const { return total_; }
  std::string digest() { return sha_.finishHex(); }

 private:
  zip_file_t* file_;
  std::uint64_t left_;
  std::uint64_t total_ = 0;
  Sha256 sha_;
};

// Exactly one JSON value; anything but white space after it is refused
// with its own message.
bool trailingContent(std::string_view text) {
  namespace bj = boost::json;
  json::CheckingSink sink;
  bj::parse_options po;
  // Invalid UTF-8 must not stop this pass early; it only looks for where the value ends.
  po.allow_invalid_utf8 = true;
  bj::basic_parser<json::streamdetail::Handler<json::CheckingSink>> parser(po, sink);
  bj::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // Without an error, unread input means something follows the value. Any other syntax error
  // returns false, leaving it to decodeRecord in strictRecord to report.
  if (!ec) return used < text.size();
  return ec == bj::error::extra_data;
}

template <class T>
Result<T> strictRecord(std::string_view text) {
  if (trailingContent(text)) return fail(std::string(messages::jsonEntryTrailing));
  return json::decodeRecord<T>(text);
}

// Looks entries up by name and checks each one while decoding. readArchive fills index_ before the
// first read; the zip handle is borrowed and must outlive this object.
class ArchiveReader {
 public:
  explicit ArchiveReader(zip_t* z) : zip_(z) {}

  struct Entry {
    zip_uint64_t index;
    std::uint64_t declared;
  };
  std::map<std::string, Entry, std::less<>> index_;

  // Reads one entry through `decode(EntryReader&)`.
  template <class Decode>
  Status read(const std::string& name, const std::string* digest, Decode&& decode) {
    auto at = index_.find(name);
    if (at == index_.end()) return fail(messages::entryMissing(name));
    ZipFilePtr file(zip_fopen_index(zip_, at->second.index, 0));
    if (!file) return fail(messages::entryUnopenable(name));
    const std::uint64_t declared = at->second.declared;
    EntryReader reader(file.get(), declared);
    if (Status st = decode(reader); !st) return std::unexpected(entryInvalid(name, std::move(st.error())));
    // Catches both an entry that unpacks to a different length than declared and a decoder that
    // stopped before the end.
    if (reader.total() != declared) return fail(messages::entrySizeInvalid(name));
    if (digest != nullptr && reader.digest() != *digest) return fail(messages::fileDigestMismatch(name));
    return {};
  }

 private:
  zip_t* zip_;
};

// Reads an entry whole (manifest and catalogue).
Status readWhole(EntryReader& r, std::string& out) {
  // Growth of out is bounded by the reader's limit, the declared size plus one byte.
  char buf[32768];
  for (;;) {
    auto n = r.read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    out.append(buf, *n);
  }
}

Status addRowLine(std::string_view line, RowPage& page) {
  auto value = json::parse(line);
  if (!value || !value->isObject()) return fail(std::string(messages::rowMalformed));
  // Nested values are refused before the page is touched, so a malformed line leaves no
  // half-filled row behind.
  for (const json::Member& m : value->members()) {
    if (m.value.isArray() || m.value.isObject()) return fail(std::string(messages::rowMalformed));
  }
  // Keys that are no column still land in the page, for the check that
  // names them.
  for (const json::Member& m : value->members()) {
    if (!page.columnIndex(m.name)) page.ensureColumn(m.name);
  }
  const std::size_t row = page.addRow();
  // The index lookup can be dereferenced because the loop above created every missing column.
  for (json::Member& m : value->members()) page.set(row, *page.columnIndex(m.name), m.value);
  return {};
}

// Splits the entry into lines across read boundaries and adds each as a row; pending holds the
// start of a line whose end has not arrived. For example, pending {"a": followed by a chunk of 1},
// line feed, { gives lf = 2, the row {"a":1}, and a new pending of {.
Status readRows(EntryReader& r, std::int64_t rowCount, RowPage& page) {
  constexpr std::size_t maxLine = 8388608;
  std::string pending;
  pending.reserve(32768);
  std::string buf(32768, '\0');
  std::int64_t rows = 0;
  auto line = [&](std::string_view text) -> Status {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    text = trimSpace(text);
    // Testing the count before parsing keeps the page from growing beyond rowCount. Blank lines
    // are refused as well, even at the end of the file.
    if (text.empty() || rows == rowCount) return fail(std::string(messages::rowCountMismatch));
    if (Status st = addRowLine(text, page); !st) return st;
    ++rows;
    return {};
  };
  for (;;) {
    auto n = r.read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    std::string_view chunk(buf.data(), *n);
    while (!chunk.empty()) {
      const std::size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        pending.append(chunk);
        if (pending.size() > maxLine) return fail(std::string(messages::rowTooLarge));
        break;
      }
      // lf is the number of bytes this chunk adds to the line, so the limit is tested before they
      // are appended.
      if (pending.size() + lf > maxLine) return fail(std::string(messages::rowTooLarge));
      Status st;
      if (pending.empty()) {
        // A line lying wholly inside the chunk is parsed in place, without a copy.
        st = line(chunk.substr(0, lf));
      } else {
        pending.append(chunk.substr(0, lf));
        st = line(pending);
        // Only after the call, since line works on a view of pending.
        pending.clear();
      }
      if (!st) return st;
      chunk.remove_prefix(lf + 1);
    }
  }
  // The last line may lack its line feed.
  if (!pending.empty()) {
    if (Status st = line(pending); !st) return st;
  }
  if (rows != rowCount) return fail(std::string(messages::rowCountMismatch));
  return {};
}

// 32 bytes is the length of a SHA-256, so the text must decode from 64 hex digits.
bool hexDigest(const std::string& text) {
  auto bytes = hexDecode(text);
  return bytes && bytes->size() == 32;
}

// Goes from cheap to costly checks: names, file types and declared sizes of all entries first,
// then manifest, schema and rows. Any failure ends the whole read; no partial snapshot is
// returned.
Result<Snapshot> readArchive(zip_t* z) {
  const zip_int64_t count = zip_get_num_entries(z, 0);
  // The minimum of two stands for manifest.json and schema.json.
  if (count < 2 || count > static_cast<zip_int64_t>(maxPackageEntries))
    return fail(std::string(messages::entryCountInvalid));
  ArchiveReader archive(z);
  std::uint64_t unpacked = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Raw names skip libzip's character set conversion, so the comparison works on the stored
    // bytes. A null name becomes empty and fails entryName.
    const char* raw = zip_get_name(z, index, ZIP_FL_ENC_RAW);
    const std::string name = raw != nullptr ? raw : "";
    if (!entryName(name)) return fail(std::string(messages::entryNameInvalid));
    if (archive.index_.contains(name) || !regularEntry(z, index))
      return fail(std::string(messages::entryDuplicateOrIrregular));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, index, 0, &st) < 0 || (st.valid & ZIP_STAT_SIZE) == 0)
      return fail(std::string(messages::packageUnreadable));
    unpacked += st.size;
    // The separate test of st.size catches a size so large that the sum wrapped around; otherwise
    // the running total decides.
    if (st.size > maxUnpackedBytes || unpacked > maxUnpackedBytes) return fail(std::string(messages::unpackedTooLarge));
    archive.index_.emplace(name, ArchiveReader::Entry{index, st.size});
  }

  manifestJSON manifest;
  if (Status st = archive.read("manifest.json", nullptr,
                               [&](EntryReader& r) -> Status {
                                 std::string text;
                                 if (Status rs = readWhole(r, text); !rs) return rs;
                                 auto m = strictRecord<manifestJSON>(text);
                                 if (!m) return std::unexpected(m.error());
                                 manifest = std::move(*m);
                                 return {};
                               });
      !st) {
    return std::unexpected(st.error());
  }
  // The manifest lists every entry but itself, hence the plus one: 4 entries need 3 digests. As
  // names are unique, this count and the loop below together prove that both lists hold the same
  // names.
  if ((manifest.format != "velk" && manifest.format != "velk2") || manifest.formatVersion != 1 ||
      static_cast<std::size_t>(count) != manifest.files.size() + 1) {
    return fail(std::string(messages::formatInvalid));
  }
  for (const auto& [name, entry] : archive.index_) {
    if (name == "manifest.json") continue;
    auto digest = manifest.files.find(name);
    if (digest == manifest.files.end() || !hexDigest(digest->second)) return fail(std::string(messages::digestMissing));
  }

  // Every entry has its digest by now; a schema.json without one is
  // missing from the archive too, and reading it says so.
  const auto schemaDigest = manifest.files.find("schema.json");
  archiveCatalog catalog;
  if (Status st = archive.read("schema.json", schemaDigest == manifest.files.end() ? nullptr : &schemaDigest->second,
                               [&](EntryReader& r) -> Status {
                                 std::string text;
                                 if (Status rs = readWhole(r, text); !rs) return rs;
                                 auto c = strictRecord<archiveCatalog>(text);
                                 if (!c) return std::unexpected(c.error());
                                 catalog = std::move(*c);
                                 return {};
                               });
      !st) {
    return std::unexpected(st.error());
  }
  // Table summaries are optional, but when present they must match in number, which makes indexing
  // them by i below valid.
  if (catalog.tables.empty() || (manifest.tables && manifest.tables->size() != catalog.tables.size())) {
    return fail(std::string(messages::structureMissing));
  }

  Snapshot snap{manifest.id,
                manifest.name,
                manifest.packageKind,
                manifest.engine,
                manifest.sourceVersion,
                manifest.sourceMode,
                manifest.connectionName,
                manifest.database,
                manifest.schema,
                manifest.createdAt,
                manifest.description,
                {}};
  // Names accounted for so far. It also stops two tables from sharing a data file.
  std::set<std::string, std::less<>> referenced{"manifest.json", "schema.json"};
  snap.tables.reserve(catalog.tables.size());
  for (std::size_t i = 0; i < catalog.tables.size(); ++i) {
    archiveTable& a = catalog.tables[i];
    // A data path must be there exactly when data is included, and a table without data must state
    // 0 rows.
    if (a.rowCount < 0 || a.dataPath.has_value() != a.includeData || (!a.includeData && a.rowCount != 0)) {
      return fail(std::string(messages::dataManifestIncomplete));
    }
    if (manifest.tables) {
      const tableSummary& s = (*manifest.tables)[i];
      if (s.name != a.name || s.structure != a.includeStructure || s.data != a.includeData ||
          s.rowCount != a.rowCount) {
        return fail(std::string(messages::summariesDisagree));
      }
    }
    RowPage rows;
    if (a.includeData) {
      if (!dataEntryName(*a.dataPath) || referenced.contains(*a.dataPath))
        return fail(std::string(messages::dataFileInvalid));
      referenced.insert(*a.dataPath);
      std::vector<std::string> names;
      names.reserve(a.columns.size());
      for (const auto& c : a.columns) names.push_back(c.name);
      // The page starts with the declared columns. Keys outside them are appended by addRowLine
      // and later refused by verifyPackage if they hold a value.
      rows = RowPage(std::move(names));
      const auto digest = manifest.files.find(*a.dataPath);
      if (Status st = archive.read(*a.dataPath, digest == manifest.files.end() ? nullptr : &digest->second,
                                   [&](EntryReader& r) { return readRows(r, a.rowCount, rows); });
          !st) {
        return std::unexpected(st.error());
      }
    }
    // Moves the fields out of a, so this has to follow the last use of its name, columns and path.
    SnapshotTable t;
    t.name = std::move(a.name);
    t.comment = std::move(a.comment);
    t.kind = std::move(a.kind);
    t.columns = std::move(a.columns);
    t.indexes = std::move(a.indexes);
    t.definition = std::move(a.definition);
    t.foreignKeys = std::move(a.foreignKeys);
    t.includeStructure = a.includeStructure;
    t.includeData = a.includeData;
    t.rowCount = a.rowCount;
    // The page is set even for a table without data, only empty; verifyPackage therefore tests for
    // rows rather than for a page.
    t.rows = std::move(rows);
    snap.tables.push_back(std::move(t));
  }
  // Each referenced data file was read and so exists; equal numbers mean no entry is left over.
  // Two tables with data need a count of 4.
  if (referenced.size() != static_cast<std::size_t>(count)) return fail(std::string(messages::undeclaredContent));
  if (Status st = verifyPackage(snap); !st) return std::unexpected(st.error());
  return snap;
}

}  // namespace

Result<std::size_t> StringReader::readAt(std::uint64_t offset, std::span<char> buf) {
  // Reading at or past the end gives 0, and the test keeps the subtraction below from wrapping.
  if (offset >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::size_t>(buf.size(), bytes_.size() - offset);
  std::memcpy(buf.data(), bytes_.data() + offset, n);
  return n;
}

Result<std::size_t> FileReader::readAt(std::uint64_t offset, std::span<char> buf) {
  for (;;) {
    // pread takes the offset itself and leaves the descriptor's position alone. A short count is
    // passed on as it is; only an interrupted call is repeated.
    const ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(std::string(messages::readFileFailed));
  }
}

Status FileSink::write(std::string_view bytes) {
  // write may accept only part of the bytes, so the rest is offered again until none is left. An
  // interrupted call is retried with the same bytes.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(messages::writeFileFailed));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes a name readable inside an error message: quotes, backslashes and control characters are
// escaped, valid multi-byte characters are kept, and a byte that is not valid UTF-8 appears as its
// hex value, 0xFF as \xff.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = utf8SequenceAt(text, i, cp);
    // The first byte is enough for the switch: in a multi-byte sequence it is at least 0x80 and
    // matches none of the cases.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (n == 0) {
      constexpr char hex[] = "0123456789abcdef";
      out.append("\\x").push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
      ++i;
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (n == 1 && (c < 0x20 || c == 0x7f)) {
          constexpr char hex[] = "0123456789abcdef";
          out.append("\\x").push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

// Stops at the first rule broken. It changes nothing, so it can run both before writing and on a
// snapshot just read.
Status verifyPackage(const Snapshot& s) {
  if (trimSpace(s.id).empty() || trimSpace(s.name).empty()) return fail(std::string(messages::manifestIncomplete));
  if (!domain::knownEngine(s.engine)) return fail(std::string(messages::manifestIncomplete));
  if (!parseRFC3339(s.createdAt)) return fail(std::string(messages::capturedAtInvalid));
  if (s.tables.empty() || s.tables.size() > maxPackageTables) return fail(std::string(messages::tableCountInvalid));
  if (s.packageKind == domain::SyncKind::other) return fail(std::string(messages::packageKindInvalid));
  // Holds views into the snapshot's strings, which stay valid because s is not modified here.
  std::set<std::string_view> names;
  for (const SnapshotTable& t : s.tables) {
    const bool hasRows = t.rows.has_value() && !t.rows->empty();
    // The insert doubles as the duplicate test, as it reports false for a name already seen.
    if (!validIdentifier(t.name) || !names.insert(t.name).second || (t.kind != "table" && t.kind != "view") ||
        (!t.includeStructure && !t.includeData) || (t.includeData && !t.rows) || (!t.includeData && hasRows)) {
      return fail(messages::objectInvalid(quoted(t.name)));
    }
    // A structure package holds definitions without data; a data package holds only tables, with
    // data and without structure. The remaining kind is free to mix.
    if ((s.packageKind == domain::SyncKind::structure && (!t.includeStructure || t.includeData)) ||
        (s.packageKind == domain::SyncKind::data && (t.kind != "table" || !t.includeData || t.includeStructure))) {
      return fail(std::string(messages::kindContentMismatch));
    }
    std::set<std::string_view> columns;
    for (const domain::Column& c : t.columns) {
      if (!validIdentifier(c.name) || trimSpace(c.type).empty() || !columns.insert(c.name).second) {
        return fail(messages::tableColumnInvalid(quoted(t.name)));
      }
    }
    if (!t.rows) continue;
    const RowPage& page = *t.rows;
    // Columns of the page that hold a value in some row but name no column.
    for (std::size_t r = 0; r < page.size(); ++r) {
      if (!validRow(page, r)) return fail(messages::tableRowInvalid(quoted(t.name)));
      for (std::size_t c = 0; c < page.width(); ++c) {
        if (page.at(r, c).present() && !columns.contains(page.columns()[c])) {
          return fail(messages::tableUndeclaredColumn(quoted(t.name), quoted(page.columns()[c])));
        }
      }
    }
  }
  return {};
}

// Verification comes before the first byte is written. A later failure can leave part of an
// archive in out, so the caller must discard it.
Status WritePackage(ByteSink& out, const Snapshot& snapshot) {
  if (Status st = verifyPackage(snapshot); !st) return st;
  PackageWriter w(out);
  Status st = writeSnapshot(w, snapshot);
  // Closing runs even after a failed write, but the earlier error is the one returned.
  Status closed = w.close();
  if (!st) return st;
  return closed;
}

Result<Snapshot> ReadPackage(RandomReader& in, std::uint64_t size) {
  if (size == 0 || size > maxPackageBytes) return fail(std::string(messages::emptyOrTooLarge));
  // A plain pointer because ownership passes to libzip: on success the source frees the state
  // through its callback, and only if creating the source fails is it deleted here.
  auto* state = new SourceState{&in, size, 0, {}};
  zip_error_init(&state->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_function_create(sourceCallback, state, &error);
  if (src == nullptr) {
    zip_error_fini(&state->error);
    delete state;
    zip_error_fini(&error);
    return fail(std::string(messages::packageUnreadable));
  }
  ZipPtr z(zip_open_from_source(src, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!z) {
    // Opening takes over the source only on success. After a failure it must be freed here, which
    // also deletes the state through ZIP_SOURCE_FREE.
    zip_source_free(src);
    return fail(std::string(messages::packageUnreadable));
  }
  return readArchive(z.get());
}

// Makes a file name from free text: " a/b:c " becomes "a-b-c.velk". Characters that Windows
// forbids in file names turn into hyphens.
std::string packageName(std::string_view text) {
  std::string name;
  const std::string_view trimmed = trimSpace(text);
  for (std::size_t i = 0; i < trimmed.size();) {
    char32_t cp = 0;
    std::size_t n = utf8SequenceAt(trimmed, i, cp);
    if (n == 0) {
      // The UTF-8 form of U+FFFD, the replacement character, stands in for each invalid byte.
      name.append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    if (cp < 0x20 || cp == '/' || cp == '\\' || cp == '<' || cp == '>' || cp == ':' || cp == '"' || cp == '|' ||
        cp == '?' || cp == '*') {
      name.push_back('-');
    } else {
      name.append(trimmed.substr(i, n));
    }
    i += n;
  }
  // Evaluated anew at each call, because name changes between the two uses. The result is in lower
  // case, so ".VELK" counts as ".velk".
  auto extension = [&]() -> std::string {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : toLowerASCII(std::string_view(name).substr(dot));
  };
  // The order matters: ".velk2" is cut to nothing, replaced by "Velk" and ends as "Velk.velk".
  // "Report.VELK2" becomes "Report.velk", while "v1.2" keeps its ending and becomes "v1.2.velk".
  if (extension() == ".velk2") name.resize(name.rfind('.'));
  if (name.empty()) name = "Velk";
  if (extension() != ".velk") name.append(".velk");
  return name;
}

}  // namespace velk::sync
