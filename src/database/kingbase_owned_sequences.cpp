/*
 * Decides whether a column default can be treated as an identity. readKingbaseOwnedSequences picks
 * the candidate columns by the text of their default, probes once that the server has pg_sequence,
 * and asks kingbaseOwnsDefaultSequence about each candidate. That function runs two catalog
 * queries: one finds the owned sequence and its object ids, the other lists the dependencies
 * around it, where a single unexpected row means no. Doubt gives false, while a failed query is
 * returned as an error.
 */
#include "database/kingbase_owned_sequences.h"

#include <string>

#include "base/unicode.h"
#include "database/catalog_support.h"
#include "database/messages.h"
#include "domain/engine.h"

namespace velk::database {
namespace {

// to_regclass answers NULL for an unknown relation instead of raising an error, so the probe does
// not fail on a server without this catalog.
constexpr std::string_view kSequenceCatalog = "SELECT pg_catalog.to_regclass('pg_catalog.pg_sequence') IS NOT NULL";

// Yields no row unless every condition holds. $3 is the quoted schema.table because
// pg_get_serial_sequence parses it as an identifier, while $4 is the column name taken literally.
// The last condition compares the stored default with $5, so a default changed since it was read
// finds nothing.
constexpr std::string_view kOwnedSequence =
    "SELECT CAST(c.oid AS pg_catalog.int8), a.attnum, CAST(d.oid AS pg_catalog.int8),"
    " CAST(seq.oid AS pg_catalog.int8), CAST(seq.reltype AS pg_catalog.int8),"
    " pg_catalog.quote_literal(seq.oid::pg_catalog.regclass::text)"
    " FROM pg_catalog.pg_class c"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attname = CAST($4 AS text)"
    " AND a.attnum > 0 AND NOT a.attisdropped"
    " JOIN pg_catalog.pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum"
    " JOIN pg_catalog.pg_class seq"
    " ON seq.oid = pg_catalog.to_regclass(pg_catalog.pg_get_serial_sequence(CAST($3 AS text), CAST($4 AS text)))"
    " JOIN pg_catalog.pg_sequence parameters ON parameters.seqrelid = seq.oid"
    " WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind = 'r'"
    " AND seq.relkind = 'S' AND seq.relnamespace = c.relnamespace"
    " AND parameters.seqincrement = 1 AND parameters.seqmin = 1 AND parameters.seqmax = 9223372036854775807"
    " AND parameters.seqcache = 1 AND NOT parameters.seqcycle"
    " AND pg_catalog.pg_get_expr(d.adbin, d.adrelid) = CAST($5 AS text)";

// The first half lists what the default refers to, the second what refers to the sequence. The
// sequence's own link to its column is not among them, since there the sequence is the dependent
// object.
constexpr std::string_view kDependencies =
    "SELECT classid = 'pg_catalog.pg_attrdef'::pg_catalog.regclass,"
    " classid = 'pg_catalog.pg_type'::pg_catalog.regclass,"
    " refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass, CAST(objid AS pg_catalog.int8), objsubid,"
    " CAST(refobjid AS pg_catalog.int8), refobjsubid, deptype::text"
    " FROM pg_catalog.pg_depend"
    " WHERE (classid = 'pg_catalog.pg_attrdef'::pg_catalog.regclass AND objid = $1)"
    " OR (refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass AND refobjid = $2)";

std::string_view withoutCatalogPrefix(std::string_view text) {
  constexpr std::string_view prefix = "pg_catalog.";
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

// A cheap filter on the text that spares most defaults the catalog queries; the exact comparison
// follows in kingbaseOwnsDefaultSequence.
bool drawsFromSequence(const std::string& defaultText) {
  std::string lower = toLowerASCII(trimSpace(defaultText));
  return withoutCatalogPrefix(lower).starts_with("nextval(");
}

}  // namespace

Result<bool> kingbaseOwnsDefaultSequence(const Context& ctx, Queryer& q, std::string_view schema,
                                         std::string_view table, std::string_view column,
                                         std::string_view defaultText) {
  const SqlArg args[] = {SqlArg::ofText(std::string(schema)), SqlArg::ofText(std::string(table)),
                         SqlArg::ofText(domain::quoteIdentifier(domain::Engine::kingbaseES, schema) + "." +
                                        domain::quoteIdentifier(domain::Engine::kingbaseES, table)),
                         SqlArg::ofText(std::string(column)), SqlArg::ofText(std::string(defaultText))};
  auto row = q.queryRow(ctx, kOwnedSequence, args);
  if (!row) {
    // No row means that some condition of the query failed, which is an answer and not an error.
    if (isError(row.error(), errNoRows)) return false;
    return std::unexpected(row.error());
  }
  auto tableOid = catalogUint(row->text(0, 0));
  auto columnNumber = catalogUint(row->text(0, 1));
  auto defaultOid = catalogUint(row->text(0, 2));
  auto sequenceOid = catalogUint(row->text(0, 3));
  auto rowTypeOid = catalogUint(row->text(0, 4));
  if (!tableOid || !columnNumber || !defaultOid || !sequenceOid || !rowTypeOid) return false;
  // For the sequence s.t_id_seq the quoted name is 's.t_id_seq' and the default must read
  // nextval('s.t_id_seq'::regclass). An expression around the call, such as nextval(...) + 1, is
  // refused here.
  std::string expected = "nextval(" + std::string(row->text(0, 5)) + "::regclass)";
  if (withoutCatalogPrefix(defaultText) != expected) return false;

  const SqlArg ids[] = {SqlArg::ofUint(*defaultOid), SqlArg::ofUint(*sequenceOid)};
  auto deps = q.query(ctx, kDependencies, ids);
  if (!deps) return std::unexpected(deps.error());
  // Stays false until the default's own reference to the sequence is seen, so an empty dependency
  // list is not taken as ownership.
  bool drawsFromIt = false;
  for (std::size_t r = 0; r < deps->rowCount(); ++r) {
    const bool fromDefault = catalogTrue(deps->text(r, 0));
    const bool fromType = catalogTrue(deps->text(r, 1));
    const bool onClass = catalogTrue(deps->text(r, 2));
    auto objid = catalogUint(deps->text(r, 3));
    std::string_view objsubid = deps->text(r, 4);
    auto refobjid = catalogUint(deps->text(r, 5));
    std::string_view refobjsubid = deps->text(r, 6);
    std::string_view deptype = deps->text(r, 7);
    if (!objid || !refobjid || !onClass || objsubid != "0") return false;
    const bool defaultOnSequence =
        fromDefault && *objid == *defaultOid && *refobjid == *sequenceOid && refobjsubid == "0" && deptype == "n";
    // The automatic link of a default to its column, which pg_depend holds beside the link to the
    // sequence.
    const bool defaultOnColumn = fromDefault && *objid == *defaultOid && *refobjid == *tableOid &&
                                 catalogUint(refobjsubid) == columnNumber && deptype == "a";
    // The internal link of the sequence's row type to the sequence itself.
    const bool rowTypeOnSequence =
        fromType && *objid == *rowTypeOid && *refobjid == *sequenceOid && refobjsubid == "0" && deptype == "i";
    // Anything else is another default, a view or some other object using
    // the sequence.
    if (!defaultOnSequence && !defaultOnColumn && !rowTypeOnSequence) return false;
    drawsFromIt = drawsFromIt || defaultOnSequence;
  }
  return drawsFromIt;
}

Status readKingbaseOwnedSequences(const Context& ctx, Queryer& q, std::string_view schema, std::string_view table,
                                  std::vector<domain::Column>& columns) {
  bool catalogChecked = false;
  for (domain::Column& column : columns) {
    // Generated and identity columns, and those with pgType set, are left as they are.
    if (!column.defaultValue || column.generated || !column.identity.empty() || column.pgType) continue;
    if (!drawsFromSequence(*column.defaultValue)) continue;
    // The probe waits for the first candidate, so a table without one costs no query. Without the
    // catalog the columns stay unmarked and the read still succeeds.
    if (!catalogChecked) {
      auto present = q.queryRow(ctx, kSequenceCatalog);
      if (!present) return std::unexpected(present.error());
      if (!catalogTrue(present->text(0, 0))) return {};
      catalogChecked = true;
    }
    auto owned = kingbaseOwnsDefaultSequence(ctx, q, schema, table, column.name, *column.defaultValue);
    if (!owned) return fail(owned.error().wrap(messages::readOwnedSequenceFailed(column.name)));
    column.ownedSequence = *owned;
  }
  return {};
}

}  // namespace velk::database
