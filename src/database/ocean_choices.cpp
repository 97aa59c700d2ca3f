/*
 * Reads the members of ENUM and SET columns from OceanBase's internal column table and decodes
 * their binary form. enrichOceanChoices picks the columns that need members, runs one query for
 * the whole table and matches its rows back by column name. Each usable row goes through
 * decodeOceanChoiceMembers, which takes the bytes apart with readVarint. A row that cannot be used
 * leaves its column without members, and only unexpected query errors reach the caller.
 */
#include "database/ocean_choices.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.h"
#include "database/catalog_support.h"

namespace velk::database {
namespace {

// enrichOceanChoices reads the four selected columns by position, 0 to 3, so their order must
// stay. The two placeholders take the schema and then the table.
constexpr std::string_view kOceanChoices =
    "SELECT c.column_name, c.extended_type_info, i.CHARACTER_SET_NAME, i.COLLATION_NAME"
    " FROM oceanbase.__all_column c"
    " JOIN oceanbase.__all_table t ON t.tenant_id=c.tenant_id AND t.table_id=c.table_id"
    " JOIN oceanbase.__all_database d ON d.tenant_id=t.tenant_id AND d.database_id=t.database_id"
    " JOIN information_schema.COLUMNS i"
    " ON i.TABLE_SCHEMA=d.database_name AND i.TABLE_NAME=t.table_name AND i.COLUMN_NAME=c.column_name"
    " WHERE d.database_name=? AND t.table_name=? AND i.DATA_TYPE IN ('enum','set')";

// Missing privileges or an internal catalog that is not there (another
// server build, a tenant without access): the columns just keep no members.
bool metadataUnavailable(const Error& err) {
  // The server's error number is compared as text. Errors without a server part, such as a lost
  // connection, are not excused here.
  const Error* server = findError(err, errMySQLServer);
  if (server == nullptr) return false;
  const std::string& n = server->detail();
  return n == "1044" || n == "1045" || n == "1054" || n == "1142" || n == "1143" || n == "1146" || n == "1227";
}

// Unsigned LEB128, at most ten bytes; a tenth byte above 1 overflows.
bool readVarint(std::string_view data, std::size_t& pos, std::uint64_t& out) {
  // Each byte carries seven bits, lowest group first, and its high bit says that more follow: 0xAC
  // 0x02 gives 44 + (2 << 7) = 300. On failure `out` stays untouched, though `pos` may have moved.
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= data.size()) return false;
    auto byte = static_cast<unsigned char>(data[pos++]);
    if (i == 9 && byte > 1) return false;
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      out = value;
      return true;
    }
  }
  return false;
}

bool textCharset(std::string_view charset) {
  // The decoder accepts members only as valid UTF-8, and these character sets all fit in it.
  return charset == "utf8" || charset == "utf8mb3" || charset == "utf8mb4" || charset == "ascii";
}

}  // namespace

std::optional<std::vector<std::string>> decodeOceanChoiceMembers(std::string_view bytes) {
  std::size_t pos = 0;
  std::uint64_t count = 0;
  if (!readVarint(bytes, pos, count)) return std::nullopt;
  // Every member takes at least its length byte and its terminator.
  if (count < 1 || count > 65535 || count > (bytes.size() - pos) / 2) return std::nullopt;
  std::vector<std::string> members;
  // The count is bounded by the input's size by now, so damaged data cannot ask for a huge
  // reservation.
  members.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t length = 0;
    if (!readVarint(bytes, pos, length)) return std::nullopt;
    const std::size_t rest = bytes.size() - pos;
    // A length equal to `rest` would leave no byte for the terminator, so it is refused too.
    if (rest < 1 || length >= rest) return std::nullopt;
    std::string_view member = bytes.substr(pos, length);
    if (!validUTF8(member)) return std::nullopt;
    pos += length;
    if (bytes[pos] != '\0') return std::nullopt;
    ++pos;
    members.emplace_back(member);
  }
  // Bytes left over mean the layout was misread, so the whole list is dropped.
  if (pos != bytes.size()) return std::nullopt;
  return members;
}

Status enrichOceanChoices(const Context& ctx, Queryer& q, std::string_view schema, std::string_view table,
                          std::vector<domain::Column>& columns) {
  // The keys are views of the names inside `columns`, which must not be resized while this map is
  // in use.
  std::unordered_map<std::string_view, std::size_t> wanted;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::string head = typeHead(columns[i].type);
    if (head == "ENUM" || head == "SET") wanted.emplace(columns[i].name, i);
  }
  if (wanted.empty()) return {};

  const SqlArg args[] = {SqlArg::ofText(std::string(schema)), SqlArg::ofText(std::string(table))};
  auto result = q.query(ctx, kOceanChoices, args);
  if (!result) {
    if (metadataUnavailable(result.error())) return {};
    return std::unexpected(result.error());
  }
  std::unordered_set<std::size_t> seen;
  for (std::size_t row = 0; row < result->rowCount(); ++row) {
    auto it = wanted.find(result->text(row, 0));
    if (it == wanted.end()) continue;
    domain::Column& column = columns[it->second];
    // The row is marked before the checks below, so a repeated name counts even if its first row
    // was skipped.
    if (!seen.insert(it->second).second) {
      // The same name twice: which metadata belongs to the column is unknown.
      column.oceanChoices.reset();
      continue;
    }
    std::string_view charset = result->text(row, 2);
    if (!textCharset(charset)) continue;
    auto members = decodeOceanChoiceMembers(result->text(row, 1));
    if (!members) continue;
    column.oceanChoices =
        domain::OceanChoiceType{std::move(*members), std::string(charset), std::string(result->text(row, 3))};
  }
  return {};
}

}  // namespace velk::database
