/*
 * Builds the select list with which a table's rows are read. Each column's type text runs through
 * a chain of tests; a match wraps the column in an SQL expression under its own name, and other
 * columns are selected as they are. Columns whose delivered text needs decoding afterwards are
 * also recorded by name in the result. If no column was wrapped, the list collapses to "*".
 */
#include "database/pg_row_projection.h"

#include "base/unicode.h"
#include "domain/catalog_reference_wire.h"
#include "domain/engine.h"
#include "domain/pg_protected_types.h"

namespace velk::database {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The prefix with "(" also accepts an array with a dimension, such as sparsevec(5)[], so the
// caller must still look at the suffix to pick the send function.
bool openGaussSparse(std::string_view t) {
  return t == "pg_catalog.sparsevec" || startsWith(t, "pg_catalog.sparsevec(") ||
         startsWith(t, "pg_catalog.sparsevec[]");
}

// The closing parenthesis keeps arrays out: vector(3) matches, vector(3)[] does not.
bool openGaussVector(std::string_view t) {
  return t == "pg_catalog.vector" || (startsWith(t, "pg_catalog.vector(") && endsWith(t, ")"));
}

bool kingbaseBitArray(std::string_view t) {
  return endsWith(t, "[]") && (startsWith(t, "sys.bit[") || startsWith(t, "sys.bit("));
}

}  // namespace

PGNativeProjection pgNativeProjection(domain::Engine engine, const std::vector<domain::Column>& columns) {
  PGNativeProjection out;
  const bool openGauss = engine == domain::Engine::openGauss;
  const bool kingbase = engine == domain::Engine::kingbaseES;
  bool special = false;
  std::string list;
  for (const domain::Column& column : columns) {
    const std::string q = domain::quoteIdentifier(engine, column.name);
    const std::string t = toLowerSimple(trimSpace(column.type));
    if (!list.empty()) list += ", ";
    std::string entry;
    domain::PGCatalogReferenceColumnType ref;
    // Only a type text qualified with pg_catalog can count as a reference; otherwise the kind
    // stays empty and the later tests decide.
    if (startsWith(t, "pg_catalog.")) ref = domain::PGCatalogReferenceColumn(t);
    if (!ref.kind.empty()) {
      out.referenceColumns[column.name] = {std::string(ref.kind), ref.array};
      // The dimensions travel beside the elements because a JSON array does not carry PostgreSQL's
      // lower bounds. The CASE keeps NULL as NULL, where json_build_array would return an array of
      // two nulls.
      if (ref.kind == "aclitem" && ref.array) {
        entry = "CASE WHEN " + q + " IS NOT NULL THEN CAST(pg_catalog.json_build_array(pg_catalog.array_dims(" + q +
                "), pg_catalog.array_to_json(" + q + ")) AS text) END";
      } else if (ref.kind == "aclitem") {
        entry = "CAST(" + q + " AS text)";
      } else if (ref.array) {
        entry = "pg_catalog.encode(pg_catalog.array_send(" + q + "), 'hex')";
      } else {
        // Going through oid delivers the number: a regclass column pointing at oid 16384 reads
        // "16384", not the table's name.
        entry = "CAST(CAST(" + q + " AS pg_catalog.oid) AS text)";
      }
    } else if (openGauss && openGaussSparse(t)) {
      const char* send = endsWith(t, "[]") ? "pg_catalog.array_send" : "pg_catalog.sparsevec_send";
      entry = "CASE WHEN " + q + " IS NOT NULL THEN pg_catalog.textcat('og-sparse:', pg_catalog.encode(" + send + "(" +
              q + "), 'hex')) END";
    } else if (openGauss && openGaussVector(t)) {
      entry = "pg_catalog.encode(pg_catalog.vector_send(" + q + "), 'hex')";
      out.vectorColumns.insert(column.name);
    } else if (kingbase && kingbaseBitArray(t)) {
      entry = "pg_catalog.textcat('kb-bit-array:', pg_catalog.encode(pg_catalog.array_send(" + q + "), 'hex'))";
    } else if (domain::PGProtectedScalarType(t)) {
      // The protected content is never read, only whether it is empty.
      entry = "CASE WHEN " + q + " IS NULL THEN NULL";
      // A size of 1 is a bare one-byte header, thus an empty value. That holds just for "bare"
      // storage; with other marks every non-null value gets the ELSE text.
      if (column.pgProtectedStorage == "bare")
        entry += " WHEN pg_catalog.pg_column_size(" + q + ") = 1 THEN '空密态值'";
      entry += " ELSE '非空密态值' END";
    } else if (t == "\"char\"" || t == "pg_catalog.\"char\"") {
      // The type holds a single byte, which need not be valid text by itself, so its number is
      // read: 'A' comes as 65.
      entry = "CAST(" + q + " AS pg_catalog.int4)";
    } else if (t == "\"char\"[]" || t == "pg_catalog.\"char\"[]") {
      entry = "CAST(" + q + " AS pg_catalog.int4[])";
      out.charArrayColumns.insert(column.name);
    } else {
      list += q;
      continue;
    }
    special = true;
    list += entry;
    list += " AS ";
    list += q;
  }
  // The sets are filled only in branches that also wrap the column, so nothing recorded is lost
  // here. An empty column list gives "*" as well.
  if (!special) return PGNativeProjection{"*", {}, {}, {}};
  out.selectList = std::move(list);
  return out;
}

}  // namespace velk::database
