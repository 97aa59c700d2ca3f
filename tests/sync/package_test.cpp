// The package file: a snapshot written and read back, the layout of the
// archive, and every refusal of the reader reached by a crafted archive.
#include "sync/package.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <functional>

#include "base/codec.h"
#include "base/record.h"

namespace velk::sync {
namespace {

using domain::Row;
using domain::RowPage;
using domain::Snapshot;
using domain::SnapshotTable;

// Rows and their count are set only for a table with data. A table with data but no rows gets an
// empty page, which is valid, while a page that is absent is refused when the package is written.
SnapshotTable table(std::string name, bool structure, bool data, std::vector<Row> rows = {}) {
  SnapshotTable t;
  t.name = std::move(name);
  t.kind = "table";
  t.columns = {{.name = "id", .type = "INT", .primaryKey = true},
               {.name = "note", .type = "VARCHAR(20)", .nullable = true}};
  t.indexes = {{.name = "PRIMARY", .columns = {"id"}, .unique = true, .primary = true}};
  t.includeStructure = structure;
  t.includeData = data;
  if (data) {
    t.rows = RowPage::fromRows(rows);
    t.rowCount = static_cast<std::int64_t>(rows.size());
  }
  return t;
}

// The three tables cover structure with data, structure alone, and data alone with no rows. Other
// tests address them by these positions, so a change of order here breaks their expected messages
// and entry names.
Snapshot sample() {
  Snapshot s;
  s.id = "0123456789abcdef0123456789abcdef";
  s.name = "版本 1";
  s.engine = domain::Engine::openGauss;
  s.sourceVersion = "7.0.0-RC1";
  s.sourceMode = "A";
  s.connectionName = "源库";
  s.database = "shop";
  s.schema = "public";
  s.createdAt = "2026-12-26T08:00:00.25Z";
  s.description = "nightly";
  // The quote and the newline need JSON escapes, and a raw newline would split the line-based data
  // entry. The second id is too large for a 64-bit integer and too precise for a double, so it
  // survives only if the number is kept as text.
  s.tables.push_back(table("orders", true, true,
                           {{{"id", json::Value::number("1")}, {"note", json::Value("a\"b\n")}},
                            {{"id", json::Value::number("12345678901234567890.5")}, {"note", json::Value()}}}));
  s.tables.push_back(table("things", true, false));
  s.tables.push_back(table("empty", false, true, {}));
  return s;
}

// Uses EXPECT because ASSERT cannot return from a function that yields a value. After a failure
// the caller still gets the bytes written so far.
std::string write(const Snapshot& s) {
  StringSink out;
  Status st = WritePackage(out, s);
  EXPECT_TRUE(st) << st.error().message();
  return out.bytes_;
}

Result<Snapshot> read(std::string_view bytes) {
  StringReader in(bytes);
  return ReadPackage(in, bytes.size());
}

// One archive entry in editable form. The record holds header settings such as mode and declared
// size, which let a test write a header that disagrees with the bytes.
struct Part {
  std::string name;
  std::string bytes;
  ZipWriter::Record record;
};

// The entries of an archive, in order.
std::vector<Part> unzip(const std::string& bytes) {
  std::vector<Part> parts;
  zip_error_t error;
  // The 0 tells libzip not to free the buffer, so the string passed in keeps ownership and must
  // live until the archive is discarded.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
  EXPECT_NE(z, nullptr);
  if (z == nullptr) return parts;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    // The record is left at its defaults, so header settings of the archive being read are not
    // carried over to a rewritten one.
    Part p{zip_get_name(z, i, 0), std::string(st.size, '\0'), {}};
    zip_file_t* f = zip_fopen_index(z, i, 0);
    EXPECT_EQ(zip_fread(f, p.bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    parts.push_back(std::move(p));
  }
  // Discarding releases the archive and its source without trying to write anything back.
  zip_discard(z);
  return parts;
}

// Packs the parts in the given order through ZipWriter alone, without the checks of WritePackage.
// That is how duplicates, odd names and false sizes get into an archive.
std::string zipOf(const std::vector<Part>& parts) {
  StringSink out;
  ZipWriter zip(out);
  for (const Part& p : parts) {
    EXPECT_TRUE(zip.begin(p.name, p.record));
    EXPECT_TRUE(zip.write(p.bytes));
  }
  EXPECT_TRUE(zip.close());
  return out.bytes_;
}

// Returns the first match, or null. The pointer goes into the vector, so adding or removing parts
// may invalidate it.
Part* find(std::vector<Part>& parts, std::string_view name) {
  for (Part& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Rewrites the manifest: digests of the entries as they now are, then the
// change.
void remanifest(std::vector<Part>& parts, const std::function<void(manifestJSON&)>& change = {}) {
  Part* m = find(parts, "manifest.json");
  auto manifest = json::decodeRecord<manifestJSON>(m->bytes);
  ASSERT_TRUE(manifest);
  // Clearing first drops the digests of entries that a test has removed or renamed.
  manifest->files.clear();
  for (const Part& p : parts) {
    // The manifest is skipped because it cannot contain the digest of its own bytes.
    if (p.name != "manifest.json") manifest->files[p.name] = sha256Hex(p.bytes);
  }
  // Runs after the digests are computed, so a test can falsify one of them without having it
  // overwritten.
  if (change) change(*manifest);
  m->bytes = json::encodeRecord(*manifest) + "\n";
}

// Edits the catalogue in place and leaves its digest in the manifest outdated. Call remanifest
// afterwards, or the reader stops at the SHA-256 check before it looks at the edited field.
template <class F>
void editCatalog(std::vector<Part>& parts, F&& change) {
  Part* s = find(parts, "schema.json");
  auto catalog = json::decodeRecord<archiveCatalog>(s->bytes);
  ASSERT_TRUE(catalog);
  change(*catalog);
  s->bytes = json::encodeRecord(*catalog) + "\n";
}

TEST(Package, RoundTripKeepsTheSnapshotAndItsDigests) {
  const Snapshot s = sample();
  const std::string bytes = write(s);
  auto back = read(bytes);
  ASSERT_TRUE(back) << back.error().message();
  // A table without data comes back with an empty row list.
  Snapshot expected = s;
  expected.tables[1].rows = RowPage();
  // Comparing the encoded records covers every encoded field at once, including the exact text of
  // the numbers.
  EXPECT_EQ(json::encodeRecord(*back), json::encodeRecord(expected));

  // The layout: data entries by position in all tables, then the catalogue and the manifest.
  std::vector<Part> parts = unzip(bytes);
  std::vector<std::string> names;
  for (const Part& p : parts) names.push_back(p.name);
  // Numbers count from 1 over all tables, so the second table, which has no data, leaves a gap at
  // data/2.ndjson.
  EXPECT_EQ(names, (std::vector<std::string>{"data/1.ndjson", "data/3.ndjson", "schema.json", "manifest.json"}));
  EXPECT_EQ(parts[0].bytes, "{\"id\":1,\"note\":\"a\\\"b\\n\"}\n{\"id\":12345678901234567890.5,\"note\":null}\n");
  EXPECT_EQ(parts[1].bytes, "");
  auto manifest = json::decodeRecord<manifestJSON>(parts[3].bytes);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->format, "velk");
  EXPECT_EQ(manifest->files.size(), 3u);
  // An entry without content still needs a digest, here the one of the empty string.
  EXPECT_EQ(manifest->files["data/3.ndjson"], sha256Hex(""));
  EXPECT_EQ(manifest->files["schema.json"], sha256Hex(parts[2].bytes));
  auto catalog = json::decodeRecord<archiveCatalog>(parts[2].bytes);
  ASSERT_TRUE(catalog);
  EXPECT_FALSE(catalog->tables[1].dataPath.has_value());
  EXPECT_EQ(catalog->tables[1].rowCount, 0);
  // The path must be written as an explicit null. The decoded value alone could not tell that from
  // a key left out.
  EXPECT_NE(parts[2].bytes.find("\"dataPath\":null"), std::string::npos);
  EXPECT_EQ(parts[3].bytes.back(), '\n');

  // No modification time: date and time fields of every header are zero.
  EXPECT_EQ(bytes.substr(10, 4), std::string(4, '\0'));
}

TEST(Package, WritingRefusesWhatVerificationRefuses) {
  struct Case {
    std::string label;
    std::function<void(Snapshot&)> change;
    std::string message;
  };
  // Each case starts from a new sample and names the exact message, which shows which check
  // refused it. In the duplicate case the second table takes the name of the first, and in the
  // last case the tab in the column name appears escaped in the message.
  const std::vector<Case> cases = {
      {"blank id", [](Snapshot& s) { s.id = " "; }, "版本包清单信息不完整"},
      {"engine", [](Snapshot& s) { s.engine = domain::Engine::other; }, "版本包清单信息不完整"},
      {"time", [](Snapshot& s) { s.createdAt = "yesterday"; }, "版本包的采集时间无效"},
      {"no tables", [](Snapshot& s) { s.tables.clear(); }, "版本包的对象数量不在允许范围内"},
      {"kind", [](Snapshot& s) { s.packageKind = Decoded<domain::SyncKind>("all"); }, "版本包类型无效"},
      {"duplicate", [](Snapshot& s) { s.tables[1].name = "orders"; }, "版本包对象 \"orders\" 的定义无效"},
      {"no rows", [](Snapshot& s) { s.tables[0].rows.reset(); }, "版本包对象 \"orders\" 的定义无效"},
      {"neither", [](Snapshot& s) { s.tables[1].includeStructure = false; }, "版本包对象 \"things\" 的定义无效"},
      {"data kind with structure", [](Snapshot& s) { s.packageKind = domain::SyncKind::data; },
       "版本包类型与文件内容不一致"},
      {"column", [](Snapshot& s) { s.tables[1].columns[1].name = "id"; }, "版本包表 \"things\" 含无效字段定义"},
      {"nested", [](Snapshot& s) { s.tables[0].rows = RowPage::fromRows({{{"id", json::Value(json::Array{})}}}); },
       "版本包表 \"orders\" 的数据行格式无效"},
      {"undeclared", [](Snapshot& s) { s.tables[0].rows = RowPage::fromRows({{{"x\ty", json::Value(1)}}}); },
       "版本包表 \"orders\" 的数据包含未声明字段 \"x\\ty\""},
  };
  for (const Case& c : cases) {
    Snapshot s = sample();
    c.change(s);
    StringSink out;
    Status st = WritePackage(out, s);
    ASSERT_FALSE(st) << c.label;
    EXPECT_EQ(st.error().message(), c.message) << c.label;
    // Nothing may reach the sink on refusal, even when the problem lies in a row, so verification
    // has to finish before the first byte is written.
    EXPECT_TRUE(out.bytes_.empty()) << c.label;
  }
}

TEST(Package, TableCountLimits) {
  Snapshot s = sample();
  s.tables.clear();
  // If all 4094 tables held data, schema.json and manifest.json would bring the archive to 4096
  // entries. One more table is refused.
  for (int i = 0; i < 4094; ++i) s.tables.push_back(table("t" + std::to_string(i), true, false));
  ASSERT_TRUE(verifyPackage(s));
  s.tables.push_back(table("extra", true, false));
  EXPECT_EQ(verifyPackage(s).error().message(), "版本包的对象数量不在允许范围内");
}

TEST(Package, WritingStopsAtTheBudgets) {
  Snapshot s = sample();
  SnapshotTable& t = s.tables[0];
  std::vector<Row> rows;
  // {"id":1,"note":""} is 18 bytes: a row of exactly 8 MiB less one passes.
  rows.push_back({{"id", json::Value(1)}, {"note", json::Value(std::string(8388607 - 18, 'x'))}});
  // The line is 8,388,607 bytes long, and its newline brings it to 8 MiB exactly.
  t.rows = RowPage::fromRows(rows);
  StringSink fits;
  EXPECT_TRUE(WritePackage(fits, s));
  // The table's rowCount field still says 2 while the page holds one row. The reader compares the
  // lines with the catalogue, so this passes only because the writer counts the rows themselves.
  EXPECT_TRUE(read(fits.bytes_));
  // One more character makes the row 8,388,608 bytes long, which is refused.
  rows[0]["note"].asString().push_back('x');
  t.rows = RowPage::fromRows(rows);
  StringSink out;
  Status st = WritePackage(out, s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "单行数据超过 8 MiB");

  // 9 rows of nearly 8 MiB: beyond the unpacked budget, while they compress well.
  rows.assign(9, {{"id", json::Value(1)}, {"note", json::Value(std::string(8000000, 'x'))}});
  // Each row is about 8,000,018 bytes, below the row limit, so only the total can fail. Eight rows
  // come to about 64,000,000 bytes and fit in 67,108,864; the ninth brings the total to about
  // 72,000,000.
  t.rows = RowPage::fromRows(rows);
  StringSink big;
  EXPECT_EQ(WritePackage(big, s).error().message(), "版本包解包后超过 64 MiB，请分批导出");

  // Incompressible text past 30 MiB compressed.
  std::string noise;
  std::uint64_t x = 88172645463325252ull;
  rows.clear();
  for (int r = 0; r < 7; ++r) {
    // Only the text is cleared. The generator keeps its state, so the rows differ and the
    // compressor finds no long repeats between them.
    noise.clear();
    for (int i = 0; i < 6000000; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      // 64 possible characters carry 6 bits each, so 42,000,000 of them need about 31,500,000
      // bytes, slightly more than the 31,457,280 allowed. Fewer rows or a smaller alphabet would
      // let the package fit.
      noise.push_back(static_cast<char>('0' + x % 64));
    }
    rows.push_back({{"id", json::Value(r)}, {"note", json::Value(noise)}});
  }
  t.rows = RowPage::fromRows(rows);
  StringSink packed;
  EXPECT_EQ(WritePackage(packed, s).error().message(), "压缩后的版本包超过 30 MiB，请分批导出");
  // The limit applies while writing, so even the partial output left in the sink does not exceed
  // it.
  EXPECT_LE(packed.bytes_.size(), maxPackageBytes);
}

TEST(Package, ReadingRefusesCraftedArchives) {
  // The parts are data/1.ndjson, data/3.ndjson, schema.json and manifest.json at indexes 0 to 3,
  // and the cases below rely on that order.
  const std::string good = write(sample());
  struct Case {
    std::string label;
    std::function<void(std::vector<Part>&)> change;
    std::string message;
  };
  // Replaces the rows of the first table and renews the digests, so the reader gets past the hash
  // check to the lines. The catalogue still promises two rows. The text is captured by value
  // because the lambda outlives the parameter.
  auto dataLines = [](std::string text) {
    return [text](std::vector<Part>& p) {
      find(p, "data/1.ndjson")->bytes = text;
      remanifest(p);
    };
  };
  const std::vector<Case> cases = {
      {"too few entries", [](std::vector<Part>& p) { p.erase(p.begin(), p.begin() + 3); }, "版本包条目数量无效"},
      {"too many entries",
       [](std::vector<Part>& p) {
         // Gives 4098 entries with the four already there. Numbering from 100 avoids a clash with
         // existing names, so the count is the only thing wrong.
         for (int i = 0; i < 4094; ++i) p.push_back({"data/" + std::to_string(100 + i) + ".ndjson", "", {}});
       },
       "版本包条目数量无效"},
      {"notes.txt", [](std::vector<Part>& p) { p.push_back({"notes.txt", "hi", {}}); }, "版本包含有无效条目"},
      {"leading zero", [](std::vector<Part>& p) { p[0].name = "data/07.ndjson"; }, "版本包含有无效条目"},
      {"directory name", [](std::vector<Part>& p) { p.push_back({"data/", "", {}}); }, "版本包含有无效条目"},
      {"duplicate", [](std::vector<Part>& p) { p.push_back(p[2]); }, "版本包条目重复或不是普通文件"},
      {"directory mode", [](std::vector<Part>& p) { p[1].record.mode = 040755; }, "版本包条目重复或不是普通文件"},
      {"link mode", [](std::vector<Part>& p) { p[1].record.mode = 0120777; }, "版本包条目重复或不是普通文件"},
      {"declared over 64 MiB", [](std::vector<Part>& p) { p[0].record.declaredSize = 67108865; },
       "版本包解包后超过 64 MiB"},
      {"declared sizes add up past 64 MiB",
       [](std::vector<Part>& p) {
         // Either size alone is under 67,108,864, but together they make 80,000,000, so the reader
         // has to keep a running total of the declared sizes.
         p[0].record.declaredSize = 40000000;
         p[1].record.declaredSize = 40000000;
       },
       "版本包解包后超过 64 MiB"},
      {"inflates beyond declared size",
       [](std::vector<Part>& p) { p[0].record.declaredSize = static_cast<std::uint32_t>(p[0].bytes.size() - 1); },
       "版本包条目 data/1.ndjson 的大小无效"},
      {"manifest trailing content", [](std::vector<Part>& p) { find(p, "manifest.json")->bytes += "{}"; },
       "版本包条目 manifest.json 无效：JSON 条目包含多余内容"},
      {"other format", [](std::vector<Part>& p) { remanifest(p, [](manifestJSON& m) { m.format = "zip"; }); },
       "版本包格式、版本或清单条目无效"},
      {"format version 2", [](std::vector<Part>& p) { remanifest(p, [](manifestJSON& m) { m.formatVersion = 2; }); },
       "版本包格式、版本或清单条目无效"},
      {"digest for a name that is no entry",
       [](std::vector<Part>& p) {
         // The number of digests stays at three, so comparing counts would not notice the change.
         // Each entry has to be looked up by name.
         remanifest(p, [](manifestJSON& m) {
           m.files["data/9.ndjson"] = m.files["data/1.ndjson"];
           m.files.erase("data/1.ndjson");
         });
       },
       "版本包缺少有效的文件摘要"},
      {"no schema.json, in the archive or the manifest",
       [](std::vector<Part>& p) {
         std::erase_if(p, [](const Part& part) { return part.name == "schema.json"; });
         // Renewing the manifest also removes the digest of schema.json, so archive and manifest
         // agree and the missing entry itself is reported.
         remanifest(p);
       },
       "版本包缺少条目 schema.json"},
      {"short digest",
       [](std::vector<Part>& p) { remanifest(p, [](manifestJSON& m) { m.files["schema.json"] = "abcd"; }); },
       "版本包缺少有效的文件摘要"},
      {"upper-case digest",
       [](std::vector<Part>& p) {
         remanifest(p, [](manifestJSON& m) {
           std::string& d = m.files["data/1.ndjson"];
           // The digest has the right value and length, and only its letter case differs. The
           // comparison is therefore case-sensitive.
           for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         });
       },
       "版本包文件 data/1.ndjson 的 SHA-256 校验失败"},
      {"wrong digest",
       [](std::vector<Part>& p) { remanifest(p, [](manifestJSON& m) { m.files["schema.json"] = sha256Hex("x"); }); },
       "版本包文件 schema.json 的 SHA-256 校验失败"},
      {"empty tables list", [](std::vector<Part>& p) { remanifest(p, [](manifestJSON& m) { m.tables.emplace(); }); },
       "版本包缺少有效的表结构"},
      {"data path without data",
       [](std::vector<Part>& p) {
         // The second table has no data, so a path there is refused as an inconsistent catalogue.
         editCatalog(p, [](archiveCatalog& c) { c.tables[1].dataPath = "data/2.ndjson"; });
         remanifest(p);
       },
       "版本包的数据清单不完整"},
      {"summary differs",
       [](std::vector<Part>& p) { remanifest(p, [](manifestJSON& m) { (*m.tables)[0].rowCount = 3; }); },
       "版本包清单和表结构的摘要不一致"},
      {"data path referenced twice",
       [](std::vector<Part>& p) {
         editCatalog(p, [](archiveCatalog& c) {
           c.tables[2].dataPath = "data/1.ndjson";
           // Both tables now claim the same file with its true count of 2, and the manifest
           // summary is changed to match below. Without these two edits a count mismatch could be
           // reported instead of the double reference.
           c.tables[2].rowCount = 2;
         });
         remanifest(p, [](manifestJSON& m) { (*m.tables)[2].rowCount = 2; });
       },
       "版本包的数据文件无效或重复引用"},
      {"data file no table references",
       [](std::vector<Part>& p) {
         // The entry has a valid name and gets a correct digest, so the only thing wrong is that
         // no table refers to it.
         p.insert(p.begin(), {"data/2.ndjson", "", {}});
         remanifest(p);
       },
       "版本包含有未声明的内容"},
      {"trailing blank line", dataLines("{\"id\":1}\n{\"id\":2}\n\n"),
       "版本包条目 data/1.ndjson 无效：数据行数与清单不一致"},
      {"blank line inside", dataLines("{\"id\":1}\n\n{\"id\":2}\n"),
       "版本包条目 data/1.ndjson 无效：数据行数与清单不一致"},
      {"too few rows", dataLines("{\"id\":1}\n"), "版本包条目 data/1.ndjson 无效：数据行数与清单不一致"},
      {"nested value", dataLines("{\"id\":1}\n{\"id\":[2]}\n"), "版本包条目 data/1.ndjson 无效：数据行格式不正确"},
      {"null line", dataLines("{\"id\":1}\nnull\n"), "版本包条目 data/1.ndjson 无效：数据行格式不正确"},
      {"undeclared key", dataLines("{\"id\":1}\n{\"other\":2}\n"),
       "版本包表 \"orders\" 的数据包含未声明字段 \"other\""},
  };
  for (const Case& c : cases) {
    // Unpacked again for each case, so that one case's edits do not reach the next.
    std::vector<Part> parts = unzip(good);
    c.change(parts);
    auto back = read(zipOf(parts));
    ASSERT_FALSE(back) << c.label;
    EXPECT_EQ(back.error().message(), c.message) << c.label;
  }

  // What the reader accepts that looks odd.
  std::vector<Part> parts = unzip(good);
  remanifest(parts, [](manifestJSON& m) {
    // This name is accepted besides "velk", whereas "zip" is refused above.
    m.format = "velk2";
    // A manifest without a table summary is accepted, but one with an empty list is refused.
    m.tables.reset();
  });
  // A carriage return before the newline, spaces before a row and a missing final newline are all
  // tolerated, and the text still counts as two rows.
  find(parts, "data/1.ndjson")->bytes = "{\"id\":1}\r\n  {\"id\":2}";
  // Has to follow the data edit, because the digest of data/1.ndjson must match the new text.
  remanifest(parts, [](manifestJSON& m) {
    m.format = "velk2";
    m.tables.reset();
  });
  auto back = read(zipOf(parts));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->tables[0].rows->size(), 2u);
}

TEST(Package, ReadingRefusesArchiveSizesAndOtherBytes) {
  EXPECT_EQ(read("").error().message(), "版本包为空或超过 30 MiB");
  // One byte over the limit. Dropping its first character below gives exactly the limit, so the
  // two reads test both sides of the boundary.
  const std::string big(maxPackageBytes + 1, 'x');
  EXPECT_EQ(read(big).error().message(), "版本包为空或超过 30 MiB");
  // Exactly 30 MiB passes the size check and reaches the zip reader.
  EXPECT_EQ(read(std::string_view(big).substr(1)).error().message(), "无法读取 Velk 版本包");
  EXPECT_EQ(read("PK not a zip").error().message(), "无法读取 Velk 版本包");
}

TEST(Package, Names) {
  // Each forbidden or control character becomes one dash, so "<b>:" turns into "-b--". An ending
  // of .velk in any case is kept, .velk2 is replaced by .velk, and other dots stay. A name with
  // nothing left becomes "Velk", and an invalid UTF-8 byte becomes the replacement character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a<b>:c ", "a-b--c.velk"},      {"   ", "Velk.velk"},
      {".velk2", "Velk.velk"},           {"v1.0", "v1.0.velk"},
      {"backup.VELK2", "backup.velk"},   {"x.Velk", "x.Velk"},
      {"a\x01|b?*\"c", "a--b---c.velk"}, {"订单\xff", "订单\xEF\xBF\xBD.velk"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(packageName(in), want) << in;
}

}  // namespace
}  // namespace velk::sync
