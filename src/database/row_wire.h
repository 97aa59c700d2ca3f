// The row wire value: how one database value travels through the system as
// JSON without loss. A cell of a result is first read as the value the
// server delivered (an integer, a float, a time, bytes ...), then turned into
// its wire form by the result column's database type name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "domain/row_page.h"

namespace velk::database {

// A date, a time of day or both. The hour may be 24: PostgreSQL keeps
// 24:00:00 apart from 00:00:00, so it is carried as written.
struct TimeValue {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanos = 0;
  int offsetSeconds = 0;  // east of UTC; whole minutes only
};

// One value as the server delivered it. Texts and bytes view the result's
// buffer (or a scratch buffer of the caller) and must outlive the call that
// turns them into a wire value.
struct CellValue {
  enum class Kind : std::uint8_t { null, boolean, int64, uint64, float32, float64, time, text, bytes, other };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t int64 = 0;
  std::uint64_t uint64 = 0;
  float float32 = 0;
  double float64 = 0;
  TimeValue time;
  std::string_view bytes;  // text or bytes

  static CellValue null() { return {}; }
  static CellValue ofBool(bool v) {
    CellValue c;
    c.kind = Kind::boolean;
    c.boolean = v;
    return c;
  }
  static CellValue ofInt(std::int64_t v) {
    CellValue c;
    c.kind = Kind::int64;
    c.int64 = v;
    return c;
  }
  static CellValue ofUint(std::uint64_t v) {
    CellValue c;
    c.kind = Kind::uint64;
    c.uint64 = v;
    return c;
  }
  static CellValue ofFloat(float v) {
    CellValue c;
    c.kind = Kind::float32;
    c.float32 = v;
    return c;
  }
  static CellValue ofDouble(double v) {
    CellValue c;
    c.kind = Kind::float64;
    c.float64 = v;
    return c;
  }
  static CellValue ofTime(TimeValue v) {
    CellValue c;
    c.kind = Kind::time;
    c.time = v;
    return c;
  }
  static CellValue ofText(std::string_view v) {
    CellValue c;
    c.kind = Kind::text;
    c.bytes = v;
    return c;
  }
  static CellValue ofBytes(std::string_view v) {
    CellValue c;
    c.kind = Kind::bytes;
    c.bytes = v;
    return c;
  }
};

// What a result column's type name asks of its values, worked out once per
// column: the time layout and whether bytes travel as base64. Times under
// any other name than the first four are written as RFC 3339 instants.
enum class WireType : std::uint8_t { date, time, timeZone, dateTime, binary, bit, plain };

// The type name upper-cased and stripped of one leading "UNSIGNED ".
WireType wireTypeOf(std::string_view typeName);

// Where a wire value goes: one cell of a page. Writers append the value's
// bytes to the page's payloads and commit them to the cell, so a value
// costs no allocation of its own.
struct PageCell {
  domain::RowPage* page = nullptr;
  std::size_t row = 0;
  std::size_t column = 0;
};

// The wire value of a delivered value into the cell. A refused value
// leaves the page as it was.
Status putWire(PageCell to, WireType type, const CellValue& value);
inline Status putWire(PageCell to, std::string_view typeName, const CellValue& value) {
  return putWire(to, wireTypeOf(typeName), value);
}

// The time text of the layout (see WireType): fractions with up to nine
// digits and no trailing zeros, "Z" for UTC, else +hh:mm.
std::string timeText(WireType type, const TimeValue& time);
void appendTimeText(std::string& out, WireType type, const TimeValue& time);

// OceanBase TIMESTAMP: a text "yyyy-mm-dd hh:mm:ss[.f]" read as UTC becomes
// RFC 3339 with "Z"; any other text (a zero date) is kept.
Status putOceanTimestamp(PageCell to, const CellValue& value);
// OceanBase BIT: "bit-value:<binary digits>" for integers, "b64:<base64>"
// for bytes (most significant byte first).
Status putOceanBit(PageCell to, const CellValue& value);
// OceanBase spatial values: base64 of the bytes (SRID, then WKB).
Status putOceanSpatial(PageCell to, const CellValue& value);
// openGauss dense vector from the hexadecimal text of vector_send:
// "[c1,c2,...]" with every 32-bit coefficient widened to 64 bits.
Status putOpenGaussVector(PageCell to, const CellValue& value);

// Reading the cells of a result. Every cell is the server's text form,
// except binary values, which are raw bytes.
enum class CellKind : std::uint8_t {
  boolean,    // PostgreSQL "t" / "f"
  signedInt,  // decimal integer, 64 bits
  unsignedInt,
  float32,
  float64,
  pgDate,
  pgTime,
  pgTimeZone,
  pgTimestamp,
  pgTimestampZone,
  pgBytea,  // hexadecimal ("\x...") or escape output, decoded
  pgBlob,   // openGauss blob: hexadecimal text, decoded
  text,
  bytes,
};

// The kind of the cells of a column by the engine's database type name.
CellKind oceanCellKind(std::string_view typeName);
CellKind pgCellKind(std::string_view typeName);

// Reads one non-NULL cell. Decoded bytes go to `scratch`, which the result
// may then view. A text that does not read as the kind promises is refused
// with messages::unsupportedValue; PostgreSQL times that have no layout form
// ("infinity", years before Christ) stay texts.
Result<CellValue> readCell(CellKind kind, std::string_view cell, std::string& scratch);

// readCell and putWire in one: integers and floats that arrive in their
// canonical text are copied as they are, not read and written again.
// `cell` is a non-NULL cell.
Status putCell(PageCell to, CellKind kind, WireType type, std::string_view cell, std::string& scratch);

}  // namespace velk::database
