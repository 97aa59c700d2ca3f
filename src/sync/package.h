// The package file: one snapshot in a zip archive with a manifest, a table
// catalogue and one NDJSON file of rows per table with data (".velk").
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "domain/records.h"
#include "sync/zip_writer.h"

namespace velk::sync {

inline constexpr std::uint64_t maxPackageBytes = 31457280;   // 30 MiB, the archive
inline constexpr std::uint64_t maxUnpackedBytes = 67108864;  // 64 MiB, all entries
inline constexpr std::size_t maxPackageEntries = 4096;
inline constexpr std::size_t maxPackageTables = 4094;
inline constexpr std::size_t maxRowBytes = 8388607;  // one row's JSON text

struct tableSummary {
  std::string name;
  bool structure = false;
  bool data = false;
  std::int64_t rowCount = 0;
};
BOOST_DESCRIBE_STRUCT(tableSummary, (), (name, structure, data, rowCount))

struct manifestJSON {
  std::string format;
  std::int64_t formatVersion = 0;
  std::string id;
  std::string name;
  Decoded<domain::SyncKind> packageKind;
  domain::Engine engine = domain::Engine::other;
  std::string sourceVersion;
  std::string sourceMode;
  std::string connectionName;
  std::string database;
  std::string schema;
  std::string createdAt;
  std::string description;
  std::map<std::string, std::string> files;
  // Absent or null in older packages: then nothing is compared.
  std::optional<std::vector<tableSummary>> tables;
};
BOOST_DESCRIBE_STRUCT(manifestJSON, (),
                      (format, formatVersion, id, name, packageKind, engine, sourceVersion, sourceMode, connectionName,
                       database, schema, createdAt, description, files, tables))

struct archiveTable {
  std::string name;
  std::string comment;
  std::string kind;
  std::vector<domain::Column> columns;
  std::vector<domain::DbIndex> indexes;
  std::string definition;
  std::vector<domain::ForeignKey> foreignKeys;
  bool includeStructure = false;
  bool includeData = false;
  std::optional<std::string> dataPath;
  std::int64_t rowCount = 0;
};
BOOST_DESCRIBE_STRUCT(archiveTable, (),
                      (name, comment, kind, columns, indexes, definition, foreignKeys, includeStructure, includeData,
                       dataPath, rowCount))

struct archiveCatalog {
  std::vector<archiveTable> tables;
};
BOOST_DESCRIBE_STRUCT(archiveCatalog, (), (tables))

// Reads bytes at an offset; fewer than asked only at the end.
class RandomReader {
 public:
  virtual ~RandomReader() = default;
  virtual Result<std::size_t> readAt(std::uint64_t offset, std::span<char> buf) = 0;
};

class StringReader : public RandomReader {
 public:
  explicit StringReader(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> readAt(std::uint64_t offset, std::span<char> buf) override;

 private:
  std::string_view bytes_;
};

// Over an open file descriptor (not owned).
class FileReader : public RandomReader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  Result<std::size_t> readAt(std::uint64_t offset, std::span<char> buf) override;

 private:
  int fd_;
};

// Writes to an open file descriptor (not owned).
class FileSink : public ByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  Status write(std::string_view bytes) override;

 private:
  int fd_;
};

// The snapshot rules that writing and reading both apply.
Status verifyPackage(const domain::Snapshot& snapshot);
// The package of a snapshot; on failure the output holds a partial stream.
Status WritePackage(ByteSink& out, const domain::Snapshot& snapshot);
// Reads and checks a package of `size` bytes; never a partial snapshot.
Result<domain::Snapshot> ReadPackage(RandomReader& in, std::uint64_t size);

// The download name made from a user's text: "<name>.velk".
std::string packageName(std::string_view text);

// A text in double quotes with backslash escapes, as the messages quote names.
std::string quoted(std::string_view text);

}  // namespace velk::sync

template <>
struct velk::json::RecordRules<velk::sync::manifestJSON> {
  static constexpr MemberRule rules[] = {
      {"packageKind", Omit::whenEmpty},
      {"sourceVersion", Omit::whenEmpty},
      {"sourceMode", Omit::whenEmpty},
      {"description", Omit::whenEmpty},
  };
};

template <>
struct velk::json::RecordRules<velk::sync::archiveTable> {
  static constexpr MemberRule rules[] = {
      {"definition", Omit::whenEmpty},
      {"foreignKeys", Omit::whenEmpty},
  };
};
