// The texts of the result values that the MySQL-protocol driver fetches in
// binary form, numbers and times, written as the connector would have
// written them (and, but for FLOAT, as the text protocol does), so that the
// connector formats nothing.
#pragma once

#include <mysql.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velk::database {

// How a result column is fetched through a prepared statement.
enum class ColumnForm : std::uint8_t { integer, float32, float64, date, time, dateTime, text };

ColumnForm columnForm(const MYSQL_FIELD& field);

// The bind buffer of a column fetched as a number or a time.
union NumberSlot {
  std::int64_t int64;
  std::uint64_t uint64;
  float float32;
  double float64;
  MYSQL_TIME time;
};

// Display widths stop at 255; doubles have at most 17 digits, an exponent
// or, for DOUBLE(M,D), M <= 255 digits.
constexpr std::size_t kNumberTextSize = 320;

// Each text below is written into `text`, of kNumberTextSize bytes, and
// the answer points into it.

// An integer, ZEROFILL columns padded with zeros to their display width.
std::string_view integerText(char* text, const NumberSlot& v, const MYSQL_FIELD& field);

// A time as the connector writes it: "yyyy-mm-dd", "[-]hh:mm:ss" (hours
// past 99 as they are) or "yyyy-mm-dd hh:mm:ss", the form by the column's
// type (a zero value comes without one), then the column's fraction digits
// (with an undeclared number: six when there is a fraction, else none).
std::string_view timeText(char* text, const MYSQL_TIME& t, ColumnForm form, const MYSQL_FIELD& field);

// A double as the connector writes it, in the server's %g-like form: the
// shortest digits, plainly for decimal exponents -15 to 14 (and for longer
// numbers that have a fraction), else as "1.5e-20", "1e300" (no "+", no
// leading zeros).
std::string_view doubleText(char* text, double v, const MYSQL_FIELD& field);

}  // namespace velk::database
