/*
 * Resolves catalog objects to portable references by querying the system catalogs and hashing what
 * they say. pgCatalogReference picks a resolver by kind; the resolver finds the object by OID or
 * by name, rejects what may not be carried, and fills in the OID, the identity and a digest. Names
 * in the result come from the row found, so both ways of searching give the same reference.
 * Resolvers build on one another: a search configuration includes the digest of its dictionary,
 * and an aclitem is rebuilt from one or two role lookups. No state is kept between calls.
 */
#include "database/pg_catalog_objects.h"

#include <array>
#include <charconv>

#include "database/adapter.h"
#include "database/catalog.h"
#include "domain/catalog_reference_wire.h"
#include "domain/engine.h"

namespace velk::database {
namespace {

constexpr std::string_view kCatalogSchema = "pg_catalog";

// Every lookup ends in one of two conditions: the object's identifier, or
// its namespace and name.
struct Lookup {
  // Holds complete SQL whose placeholders match args by position: $1 is the OID, or $1 and $2 are
  // schema and name.
  std::string sql;
  std::vector<SqlArg> args;
};

// The condition is appended directly to head, so head must end in "WHERE " or "AND " with its
// trailing space. A non-empty oid wins, and schema and name are then not bound at all.
Lookup lookup(std::string_view head, std::string_view byOID, std::string_view byName, std::string_view oid,
              std::string_view schema, std::string_view name) {
  Lookup out;
  out.sql.append(head);
  if (!oid.empty()) {
    out.sql.append(byOID);
    out.args.push_back(SqlArg::ofText(std::string(oid)));
  } else {
    out.sql.append(byName);
    out.args.push_back(SqlArg::ofText(std::string(schema)));
    out.args.push_back(SqlArg::ofText(std::string(name)));
  }
  return out;
}

// PostgreSQL sends a boolean as the text "t" or "f"; anything but "t", an empty text included,
// counts as false.
bool flag(const QueryResult& r, std::size_t row, std::size_t col) { return r.text(row, col) == "t"; }
std::string text(const QueryResult& r, std::size_t row, std::size_t col) { return std::string(r.text(row, col)); }

// Accepts a decimal number only if it fills the whole text: "-1" gives -1, while "", "12x" and a
// value beyond 64 bits give nullopt. Callers treat nullopt as out of scope.
std::optional<std::int64_t> integer(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Finds a type and accepts it only if it is a base type that the domain whitelist knows. The
// digest covers kind, category, alignment, storage, length and by-value passing but not the OID,
// which may differ between databases.
Result<PGResolvedReference> typeReference(const Context& ctx, Queryer& q, std::string_view oid, std::string_view schema,
                                          std::string_view name) {
  Lookup l = lookup(
      "SELECT CAST(t.oid AS text), n.nspname, t.typname, CAST(t.typtype AS text), CAST(t.typcategory AS text), "
      "CAST(t.typalign AS text), CAST(t.typstorage AS text), t.typlen, t.typbyval FROM pg_catalog.pg_type t "
      "JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace WHERE ",
      "t.oid = CAST($1 AS pg_catalog.oid)", "n.nspname = $1 AND t.typname = $2", oid, schema, name);
  auto row = q.queryRow(ctx, l.sql, l.args);
  if (!row) return std::unexpected(row.error());
  PGResolvedReference out;
  out.reference.kind = "regtype";
  out.reference.schema = text(*row, 0, 1);
  out.reference.name = text(*row, 0, 2);
  auto length = integer(row->text(0, 7));
  // A typtype of "b" marks a base type, so composites, domains and enums stop here. The length
  // must be known to be a number before it is dereferenced for the digest below.
  if (row->text(0, 3) != "b" || !domain::PortablePGTypeReference(out.reference.schema, out.reference.name) || !length) {
    return fail(pgReferenceOutOfScope());
  }
  out.oid = text(*row, 0, 0);
  out.reference.digest = digestPGReference(PGTypeDefinition{text(*row, 0, 3), text(*row, 0, 4), text(*row, 0, 5),
                                                            text(*row, 0, 6), *length, flag(*row, 0, 8)});
  return out;
}

// Accepts a plain table in stages, from cheap to costly: one catalog row with exclusion flags,
// then the full table record, then the digest with its further queries. A failure at one stage
// saves the queries of the later ones.
Result<PGResolvedReference> tableReference(const Context& ctx, Adapter& adapter, Queryer& q, std::string_view oid,
                                           std::string_view schema, std::string_view name) {
  // The relkind and relpersistence tests sit in the WHERE clause, so a view or a temporary table
  // gives no row at all. The three EXISTS columns instead let a table that was found be refused as
  // out of scope.
  std::string head =
      "SELECT CAST(c.oid AS text), n.nspname, c.relname, "
      "EXISTS (SELECT 1 FROM pg_catalog.pg_inherits i WHERE i.inhrelid = c.oid OR i.inhparent = c.oid), "
      "EXISTS (SELECT 1 FROM pg_catalog.pg_constraint con WHERE con.conrelid = c.oid AND con.contype NOT IN "
      "('p','u')), "
      "EXISTS (SELECT 1 FROM pg_catalog.pg_trigger trg WHERE trg.tgrelid = c.oid AND NOT trg.tgisinternal) "
      "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "WHERE c.relkind = 'r' AND c.relpersistence = 'p' AND ";
  // Partitioned openGauss tables are not portable.
  if (adapter.engine() == domain::Engine::openGauss) head.append("c.parttype = 'n' AND ");
  Lookup l = lookup(head, "c.oid = CAST($1 AS pg_catalog.oid)", "n.nspname = $1 AND c.relname = $2", oid, schema, name);
  auto row = q.queryRow(ctx, l.sql, l.args);
  if (!row) return std::unexpected(row.error());
  // Refuses inheritance in either direction, constraints other than primary key and unique, and
  // triggers that are not internal. None of these queries' findings enter the digest, so they have
  // to be excluded here.
  if (flag(*row, 0, 3) || flag(*row, 0, 4) || flag(*row, 0, 5)) return fail(pgReferenceOutOfScope());
  PGResolvedReference out;
  out.oid = text(*row, 0, 0);
  out.reference.kind = "regclass";
  out.reference.schema = text(*row, 0, 1);
  out.reference.name = text(*row, 0, 2);

  // Reads by the schema and name from the row, because after a search by OID the arguments may be
  // empty.
  auto table =
      readTable(ctx, q, CatalogScope{adapter.engine(), adapter.database()}, out.reference.schema, out.reference.name);
  if (!table) return std::unexpected(table.error());
  // One column with a pgType, a generated value, an identity or a default is enough to refuse the
  // whole table.
  for (const domain::Column& column : table->columns) {
    if (column.pgType || column.generated || !column.identity.empty() || column.defaultValue) {
      return fail(pgReferenceOutOfScope());
    }
  }
  for (const domain::DbIndex& index : table->indexes) {
    if (index.partial) return fail(pgReferenceOutOfScope());
  }
  auto digest = digestPGRelation(ctx, q, out.oid, *table);
  if (!digest) return std::unexpected(digest.error());
  out.reference.digest = std::move(*digest);
  // Runs last because the check takes the whole reference, with kind, schema, name and digest now
  // set.
  if (!domain::Valid(out.reference)) return fail(pgReferenceOutOfScope());
  return out;
}

// What a whitelisted callable must be, by family and name.
struct CallableRule {
  // True for an operator, false for a function. It is part of the search key together with name.
  bool oper;
  std::string_view name;
  // Both argument types joined by a comma without a space, the form in which the rows' types are
  // joined for comparison.
  std::string_view signature;
  // Compared with prosrc, which for a function in the internal language names the built-in C
  // function behind it.
  std::string_view implementation;
};
// Two implementations, each reachable as an operator and as a function. For example, "^@" and
// "starts_with" both take text,text and both must lead to text_starts_with.
constexpr std::array<CallableRule, 4> kCallableRules = {{
    {true, "#<", "tinterval,reltime", "tintervallenlt"},
    {true, "^@", "text,text", "text_starts_with"},
    {false, "starts_with", "text,text", "text_starts_with"},
    {false, "tintervallenlt", "tinterval,reltime", "tintervallenlt"},
}};

// Returns a pointer into the constant table, valid for the whole run, or null if the name is not
// listed for that family. A function called "^@" would find nothing, since oper has to match too.
const CallableRule* callableRule(bool oper, std::string_view name) {
  for (const CallableRule& rule : kCallableRules)
    if (rule.oper == oper && rule.name == name) return &rule;
  return nullptr;
}

// Selects the same eight columns in the same order as kOperatorLookup, because one loop reads both
// by position. The inner joins drop functions whose argument or result types lie outside
// pg_catalog. The sibling count is a separate subquery without the other filters, so an overload
// that the WHERE clause drops is still counted.
constexpr std::string_view kFunctionLookup =
    "SELECT CAST(p.oid AS text), p.proname, a.typname, b.typname, r.typname, p.prosrc, p.proisstrict, "
    "(SELECT count(*) FROM pg_catalog.pg_proc siblings WHERE siblings.pronamespace=p.pronamespace AND "
    "siblings.proname=p.proname) "
    "FROM pg_catalog.pg_proc p "
    "JOIN pg_catalog.pg_namespace n ON n.oid=p.pronamespace "
    "JOIN pg_catalog.pg_language l ON l.oid=p.prolang "
    "JOIN pg_catalog.pg_type a ON a.oid=p.proargtypes[0] AND a.typnamespace=n.oid "
    "JOIN pg_catalog.pg_type b ON b.oid=p.proargtypes[1] AND b.typnamespace=n.oid "
    "JOIN pg_catalog.pg_type r ON r.oid=p.prorettype AND r.typnamespace=n.oid "
    "WHERE n.nspname='pg_catalog' AND l.lanname='internal' AND p.oid < 16384 AND p.provolatile='i' AND "
    "NOT p.prosecdef AND NOT p.proretset AND p.pronargs=2 AND ";

// Restricts the search to binary operators and also ties the operator to its function: both
// argument types and the result must agree between pg_operator and pg_proc. The strictness and
// implementation read from the function therefore describe exactly this operator.
constexpr std::string_view kOperatorLookup =
    "SELECT CAST(o.oid AS text), o.oprname, a.typname, b.typname, r.typname, p.prosrc, p.proisstrict, "
    "(SELECT count(*) FROM pg_catalog.pg_operator siblings WHERE siblings.oprnamespace=o.oprnamespace AND "
    "siblings.oprname=o.oprname) "
    "FROM pg_catalog.pg_operator o "
    "JOIN pg_catalog.pg_namespace n ON n.oid=o.oprnamespace "
    "JOIN pg_catalog.pg_proc p ON p.oid=o.oprcode AND p.pronamespace=n.oid "
    "JOIN pg_catalog.pg_language l ON l.oid=p.prolang "
    "JOIN pg_catalog.pg_type a ON a.oid=o.oprleft AND a.typnamespace=n.oid "
    "JOIN pg_catalog.pg_type b ON b.oid=o.oprright AND b.typnamespace=n.oid "
    "JOIN pg_catalog.pg_type r ON r.oid=o.oprresult AND r.typnamespace=n.oid "
    "WHERE n.nspname='pg_catalog' AND l.lanname='internal' AND o.oid < 16384 AND p.oid < 16384 AND "
    "o.oprkind='b' AND p.provolatile='i' AND NOT p.prosecdef AND NOT p.proretset AND p.pronargs=2 AND "
    "p.proargtypes[0]=o.oprleft AND p.proargtypes[1]=o.oprright AND p.prorettype=o.oprresult AND ";

// Handles regrole, which is in scope for KingbaseES only; other engines are refused before any
// query.
Result<PGResolvedReference> roleBranch(const Context& ctx, Adapter& adapter, Queryer& q, std::string_view oid,
                                       std::string_view name, std::string_view signature) {
  if (adapter.engine() != domain::Engine::kingbaseES) return fail(pgReferenceOutOfScope());
  // OID zero names no role, so it is answered without a lookup. Its carried form has name "-" and
  // signature "zero-oid"; the signature is needed because a real role could be called "-", and
  // that one goes on to the query.
  if (oid == "0" || (oid.empty() && name == "-" && signature == "zero-oid")) {
    return PGResolvedReference{"0", domain::EmptyPGRoleReference()};
  }
  return pgRoleReference(ctx, q, adapter.engine(), oid, name);
}

}  // namespace

// Dispatches on the exact lower-case kind and passes on only what the resolver uses; an unknown
// kind is out of scope, not an error of its own.
Result<PGResolvedReference> pgCatalogReference(const Context& ctx, Adapter& adapter, Queryer& q, std::string_view kind,
                                               std::string_view oid, std::string_view schema, std::string_view name,
                                               std::string_view signature) {
  if (kind == "regtype") return typeReference(ctx, q, oid, schema, name);
  if (kind == "regclass") return tableReference(ctx, adapter, q, oid, schema, name);
  if (kind == "regproc" || kind == "regprocedure" || kind == "regoper" || kind == "regoperator") {
    return pgCallableCatalogReference(ctx, q, kind, oid, schema, name, signature);
  }
  if (kind == "regrole") return roleBranch(ctx, adapter, q, oid, name, signature);
  if (kind == "regconfig" || kind == "regdictionary") {
    return pgSearchCatalogReference(ctx, q, kind, oid, schema, name);
  }
  // An aclitem is resolved from its signature alone; oid, schema and name are not read.
  if (kind == "aclitem") return verifyPGACLRoleReference(ctx, q, adapter.engine(), signature);
  return fail(pgReferenceOutOfScope());
}

// Fetches the candidates by OID or name, then filters them in C++ against kCallableRules. Exactly
// one row must survive.
Result<PGResolvedReference> pgCallableCatalogReference(const Context& ctx, Queryer& q, std::string_view kind,
                                                       std::string_view oid, std::string_view schema,
                                                       std::string_view name, std::string_view signature) {
  const bool oper = kind == "regoper" || kind == "regoperator";
  // A carried reference is checked before the database is asked: the kind and name must be
  // whitelisted, the schema must be pg_catalog and the signature must be the expected one. With an
  // OID these checks fall to the rows instead.
  if (oid.empty()) {
    auto callable = domain::PortablePGCallable(kind, name);
    if (!callable || schema != kCatalogSchema || signature != *callable) return fail(pgReferenceOutOfScope());
  }
  std::string sql(oper ? kOperatorLookup : kFunctionLookup);
  std::vector<SqlArg> args;
  if (!oid.empty()) {
    sql.append(oper ? "o.oid=CAST($1 AS pg_catalog.oid)" : "p.oid=CAST($1 AS pg_catalog.oid)");
    args.push_back(SqlArg::ofText(std::string(oid)));
  } else {
    sql.append(oper ? "o.oprname=$1" : "p.proname=$1");
    args.push_back(SqlArg::ofText(std::string(name)));
  }
  auto rows = q.query(ctx, sql, args);
  if (!rows) return std::unexpected(rows.error());
  // Kinds without argument types name the object alone: it must be the only
  // one of its name.
  const bool alone = kind == "regproc" || kind == "regoper";
  std::optional<PGResolvedReference> accepted;
  for (std::size_t r = 0; r < rows->rowCount(); ++r) {
    // The name is taken from the row, since a search by OID has no name argument to rely on.
    const std::string rowName = text(*rows, r, 1);
    const CallableRule* rule = callableRule(oper, rowName);
    const std::string rowSignature = text(*rows, r, 2) + "," + text(*rows, r, 3);
    // A mismatch skips the row and does not fail, because a search by name may return several
    // overloads. For "starts_with", only a row with text,text, result bool and source
    // text_starts_with passes.
    if (rule == nullptr || rowSignature != rule->signature || rows->text(r, 4) != "bool" ||
        rows->text(r, 5) != rule->implementation) {
      continue;
    }
    // The count arrives as text. Any value but "1" means that the bare name would not identify
    // this object.
    if (alone && rows->text(r, 7) != "1") continue;
    if (accepted) return fail(pgReferenceOutOfScope());  // ambiguous
    PGResolvedReference found;
    found.oid = text(*rows, r, 0);
    // The requested kind goes into the reference but not into the digest: the same function asked
    // for as regproc and as regprocedure gives equal digests in different references.
    found.reference = domain::PGCatalogReference{
        std::string(kind), std::string(kCatalogSchema), rowName,
        digestPGReference(PGCallableDefinition{text(*rows, r, 2), text(*rows, r, 3), text(*rows, r, 4),
                                               text(*rows, r, 5), flag(*rows, r, 6)}),
        rowSignature};
    accepted = std::move(found);
  }
  // An empty result ends here as well, so a missing function or operator is reported as out of
  // scope, not as errNoRows.
  if (!accepted) return fail(pgReferenceOutOfScope());
  return std::move(*accepted);
}

// Builds one query with ten columns for either engine family, so that the code after it reads the
// row without asking for the engine again.
Result<PGResolvedReference> pgRoleReference(const Context& ctx, Queryer& q, domain::Engine engine, std::string_view oid,
                                            std::string_view name) {
  std::string head =
      "SELECT CAST(r.oid AS text), r.rolname, r.rolsuper, r.rolinherit, r.rolcreaterole, r.rolcreatedb, "
      "r.rolcanlogin, r.rolreplication, ";
  // openGauss gets a constant false in the place of rolbypassrls, and its own administrator
  // attributes are joined by commas into one text. A change in one of them thus changes the
  // digest.
  if (engine == domain::Engine::openGauss) {
    head.append(
        "false, pg_catalog.concat_ws(',', r.rolsystemadmin, r.rolauditadmin, r.rolmonitoradmin, "
        "r.roloperatoradmin, r.rolpolicyadmin, r.roluseft, r.rolkind)");
  } else {
    // The empty text keeps column 9 present, so Administration is "" for engines without those
    // attributes.
    head.append("r.rolbypassrls, CAST('' AS text)");
  }
  head.append(" FROM pg_catalog.pg_roles r WHERE ");
  std::vector<SqlArg> args;
  if (!oid.empty()) {
    head.append("r.oid = CAST($1 AS pg_catalog.oid)");
    args.push_back(SqlArg::ofText(std::string(oid)));
  } else {
    // The "C" collation compares bytes, so the database's own collation cannot make two
    // differently spelled role names equal.
    head.append("CAST(r.rolname AS text) COLLATE \"C\" = CAST($1 AS text) COLLATE \"C\"");
    args.push_back(SqlArg::ofText(std::string(name)));
  }
  auto row = q.queryRow(ctx, head, args);
  if (!row) return std::unexpected(row.error());
  PGResolvedReference out;
  out.oid = text(*row, 0, 0);
  out.reference.kind = "regrole";
  out.reference.schema = kCatalogSchema;
  out.reference.name = text(*row, 0, 1);
  // The values are passed by position and must follow the member order of PGRoleDefinition, which
  // is also the column order from 2 to 9.
  out.reference.digest =
      digestPGReference(PGRoleDefinition{flag(*row, 0, 2), flag(*row, 0, 3), flag(*row, 0, 4), flag(*row, 0, 5),
                                         flag(*row, 0, 6), flag(*row, 0, 7), flag(*row, 0, 8), text(*row, 0, 9)});
  return out;
}

// Accepts the configuration pg_catalog.simple only, and only if it uses the built-in default
// parser and maps its tokens to the simple dictionary alone.
Result<PGResolvedReference> pgSearchCatalogReference(const Context& ctx, Queryer& q, std::string_view kind,
                                                     std::string_view oid, std::string_view schema,
                                                     std::string_view name) {
  if (kind == "regdictionary") return pgSearchDictionary(ctx, q, oid, schema, name);
  // The fourth column is a single verdict on the parser: its name and schema, the internal
  // function behind each of its five entry points, and their language. A parser that lacks one of
  // these functions is dropped by the inner joins and gives no row.
  Lookup l = lookup(
      "SELECT c.oid::text, n.nspname, c.cfgname, (pn.nspname = 'pg_catalog' AND p.prsname = 'default' AND "
      "p1.prosrc = 'prsd_start' AND p2.prosrc = 'prsd_nexttoken' AND p3.prosrc = 'prsd_end' AND "
      "p4.prosrc = 'prsd_headline' AND p5.prosrc = 'prsd_lextype' AND l1.lanname = 'internal' AND "
      "l2.lanname = 'internal' AND l3.lanname = 'internal' AND l4.lanname = 'internal' AND "
      "l5.lanname = 'internal') "
      "FROM pg_catalog.pg_ts_config c JOIN pg_catalog.pg_namespace n ON n.oid = c.cfgnamespace "
      "JOIN pg_catalog.pg_ts_parser p ON p.oid = c.cfgparser "
      "JOIN pg_catalog.pg_namespace pn ON pn.oid = p.prsnamespace "
      "JOIN pg_catalog.pg_proc p1 ON p1.oid = p.prsstart JOIN pg_catalog.pg_proc p2 ON p2.oid = p.prstoken "
      "JOIN pg_catalog.pg_proc p3 ON p3.oid = p.prsend JOIN pg_catalog.pg_proc p4 ON p4.oid = p.prsheadline "
      "JOIN pg_catalog.pg_proc p5 ON p5.oid = p.prslextype "
      "JOIN pg_catalog.pg_language l1 ON l1.oid = p1.prolang JOIN pg_catalog.pg_language l2 ON l2.oid = p2.prolang "
      "JOIN pg_catalog.pg_language l3 ON l3.oid = p3.prolang JOIN pg_catalog.pg_language l4 ON l4.oid = p4.prolang "
      "JOIN pg_catalog.pg_language l5 ON l5.oid = p5.prolang WHERE ",
      "c.oid = CAST($1 AS pg_catalog.oid)", "n.nspname = $1 AND c.cfgname = $2", oid, schema, name);
  auto row = q.queryRow(ctx, l.sql, l.args);
  if (!row) return std::unexpected(row.error());
  PGResolvedReference out;
  out.oid = text(*row, 0, 0);
  out.reference.kind = "regconfig";
  out.reference.schema = text(*row, 0, 1);
  out.reference.name = text(*row, 0, 2);
  // Tested on the row and not on the arguments, so an OID that leads to another configuration is
  // refused too.
  if (out.reference.schema != kCatalogSchema || out.reference.name != "simple" || !flag(*row, 0, 3)) {
    return fail(pgReferenceOutOfScope());
  }
  // The dictionary's OID is needed to check the mappings, and its digest becomes part of this one.
  // Whatever changes the dictionary's digest, such as another server version, therefore changes
  // the configuration's as well.
  auto dictionary = pgSearchDictionary(ctx, q, "", kCatalogSchema, "simple");
  if (!dictionary) return std::unexpected(dictionary.error());
  const SqlArg args[] = {SqlArg::ofText(out.oid)};
  // The digest depends on the order of the entries, so ORDER BY is needed for the same mappings to
  // hash alike on both sides.
  auto maps = q.query(ctx,
                      "SELECT maptokentype, mapseqno, mapdict::text FROM pg_catalog.pg_ts_config_map "
                      "WHERE mapcfg = CAST($1 AS pg_catalog.oid) ORDER BY maptokentype, mapseqno",
                      args);
  if (!maps) return std::unexpected(maps.error());
  PGSearchConfigDefinition definition{dictionary->reference.digest, std::nullopt};
  for (std::size_t r = 0; r < maps->rowCount(); ++r) {
    auto token = integer(maps->text(r, 0));
    auto sequence = integer(maps->text(r, 1));
    // One mapping to another dictionary refuses the whole configuration. OIDs are compared as
    // text, both cast by the server.
    if (maps->text(r, 2) != dictionary->oid || !token || !sequence) return fail(pgReferenceOutOfScope());
    if (!definition.Tokens) definition.Tokens.emplace();
    definition.Tokens->push_back({*token, *sequence});
  }
  // Tokens is created with the first mapping, so an empty optional means a configuration that maps
  // nothing.
  if (!definition.Tokens) return fail(pgReferenceOutOfScope());
  out.reference.digest = digestPGReference(definition);
  return out;
}

// Accepts pg_catalog.simple only, built on the internal simple template. Its behaviour depends on
// the server and on the database's encoding and locale, so the digest is made of these and not of
// the dictionary's own columns.
Result<PGResolvedReference> pgSearchDictionary(const Context& ctx, Queryer& q, std::string_view oid,
                                               std::string_view schema, std::string_view name) {
  Lookup l = lookup(
      "SELECT d.oid::text, n.nspname, d.dictname, (tn.nspname = 'pg_catalog' AND t.tmplname = 'simple' AND "
      "fi.prosrc = 'dsimple_init' AND fl.prosrc = 'dsimple_lexize' AND li.lanname = 'internal' AND "
      "ll.lanname = 'internal'), d.dictinitoption, version(), pg_encoding_to_char(b.encoding), b.datcollate, "
      "b.datctype "
      "FROM pg_catalog.pg_ts_dict d JOIN pg_catalog.pg_namespace n ON n.oid = d.dictnamespace "
      "JOIN pg_catalog.pg_ts_template t ON t.oid = d.dicttemplate "
      "JOIN pg_catalog.pg_namespace tn ON tn.oid = t.tmplnamespace "
      "JOIN pg_catalog.pg_proc fi ON fi.oid = t.tmplinit JOIN pg_catalog.pg_language li ON li.oid = fi.prolang "
      "JOIN pg_catalog.pg_proc fl ON fl.oid = t.tmpllexize JOIN pg_catalog.pg_language ll ON ll.oid = fl.prolang "
      "JOIN pg_catalog.pg_database b ON b.datname = current_database() WHERE ",
      "d.oid = CAST($1 AS pg_catalog.oid)", "n.nspname = $1 AND d.dictname = $2", oid, schema, name);
  auto row = q.queryRow(ctx, l.sql, l.args);
  if (!row) return std::unexpected(row.error());
  PGResolvedReference out;
  out.oid = text(*row, 0, 0);
  out.reference.kind = "regdictionary";
  out.reference.schema = text(*row, 0, 1);
  out.reference.name = text(*row, 0, 2);
  // The init option must be NULL: options such as a stop word list change what the dictionary
  // returns and are not part of the digest.
  if (out.reference.schema != kCatalogSchema || out.reference.name != "simple" || !flag(*row, 0, 3) ||
      !row->isNull(0, 4)) {
    return fail(pgReferenceOutOfScope());
  }
  out.reference.digest =
      digestPGReference(PGDictionaryDefinition{text(*row, 0, 5), text(*row, 0, 6), text(*row, 0, 7), text(*row, 0, 8)});
  return out;
}

// Hashes the table record together with what it is combined with here: column collations, the
// database's default locale where it matters, and index definitions. The OID only selects rows and
// is not hashed.
Result<std::string> digestPGRelation(const Context& ctx, Queryer& q, std::string_view oid,
                                     const domain::DbTable& table) {
  const SqlArg args[] = {SqlArg::ofText(std::string(oid))};
  PGRelationDefinition definition{table, std::nullopt, std::nullopt, {}, {}};
  auto collations =
      q.query(ctx,
              "SELECT CAST(a.attnum AS text), n.nspname, co.collname, co.collcollate, co.collctype "
              "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_collation co ON co.oid = a.attcollation "
              "JOIN pg_catalog.pg_namespace n ON n.oid = co.collnamespace "
              "WHERE a.attrelid = CAST($1 AS pg_catalog.oid) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
              args);
  if (!collations) return std::unexpected(collations.error());
  // Each row becomes one JSON text, such as ["2","pg_catalog","C","C","C"] for the second column.
  // The column number is included, so position counts as well as collation.
  for (std::size_t r = 0; r < collations->rowCount(); ++r) {
    std::vector<std::string> entry;
    for (std::size_t c = 0; c < 5; ++c) entry.push_back(text(*collations, r, c));  // NULL reads as ""
    if (!definition.Collations) definition.Collations.emplace();
    definition.Collations->push_back(json::encodeRecord(entry));
  }
  // A column may use the database's default collation, whose meaning lies in pg_database. Tables
  // without collatable columns skip this, so the locale does not affect their digest.
  if (definition.Collations) {
    auto database =
        q.queryRow(ctx, "SELECT datcollate, datctype FROM pg_catalog.pg_database WHERE datname = current_database()");
    if (!database) return std::unexpected(database.error());
    definition.DefaultCollation = text(*database, 0, 0);
    definition.DefaultCharacterType = text(*database, 0, 1);
  }
  // Sorted by index name, since OIDs and creation order may differ between two databases that hold
  // the same indexes.
  auto indexes = q.query(ctx,
                         "SELECT pg_catalog.pg_get_indexdef(i.indexrelid) FROM pg_catalog.pg_index i "
                         "JOIN pg_catalog.pg_class c ON c.oid = i.indexrelid "
                         "WHERE i.indrelid = CAST($1 AS pg_catalog.oid) ORDER BY c.relname",
                         args);
  if (!indexes) return std::unexpected(indexes.error());
  // The list is created on the first index, so a table without indexes leaves it empty and is
  // hashed with null.
  for (std::size_t r = 0; r < indexes->rowCount(); ++r) {
    if (!definition.Indexes) definition.Indexes.emplace();
    definition.Indexes->push_back(text(*indexes, r, 0));
  }
  return digestPGReference(definition);
}

// Takes only role names and privileges from the proof. The role references, with their digests,
// are made anew from the connected database, so the result reflects the roles as they are there.
Result<PGResolvedReference> verifyPGACLRoleReference(const Context& ctx, Queryer& q, domain::Engine engine,
                                                     std::string_view signature) {
  auto proof = domain::ReadPGACLRoleProof(signature);
  if (!proof) return fail(pgReferenceOutOfScope());
  auto grantor = pgRoleReference(ctx, q, engine, "", proof->grantor.name);
  if (!grantor) return std::unexpected(grantor.error());
  // Without a grantee in the proof these starting values stay: no reference and OID "0", which
  // stands for PUBLIC.
  std::optional<domain::PGCatalogReference> grantee;
  std::string granteeOID = "0";
  if (proof->grantee) {
    auto found = pgRoleReference(ctx, q, engine, "", proof->grantee->name);
    if (!found) return std::unexpected(found.error());
    granteeOID = std::move(found->oid);
    grantee = std::move(found->reference);
  }
  // Joins the two local OIDs with a slash: grantor 16390 and PUBLIC give "16390/0".
  return PGResolvedReference{grantor->oid + "/" + granteeOID,
                             domain::NewPGACLReference(grantor->reference, grantee, proof->privileges)};
}

}  // namespace velk::database
