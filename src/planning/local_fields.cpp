/*
 * Decides whether columns of a fixed set of system identifier types may keep the target's own
 * values during an upsert, and checks that a planned change list obeys that decision. Candidates
 * come from the two tables and the config; preservedLocalFieldsForExecution computes them again
 * and holds them against the list stored in the plan, so a plan that no longer fits is refused.
 * validatePreservedChanges then rebuilds each updated row from the current target row and the
 * written fields, compares digests and orders the changes. A single doubtful column gives up
 * preservation for the whole table.
 */
#include "planning/local_fields.h"

#include <algorithm>
#include <utility>

#include "base/codec.h"
#include "base/json.h"
#include "domain/pg_protected_types.h"
#include "planning/catalog_reference_checks.h"
#include "planning/messages.h"
#include "planning/verification.h"
#include "rules/engine_sql.h"
#include "rules/pg_field_guards.h"
#include "types/field_type.h"
#include "types/type_parts.h"

namespace velk::planning {
namespace {

using domain::Engine;

// Lower case, because verifiedLocalColumn lowers the parsed name before searching. An entry must
// also be the name that follows "pg_catalog." in pgLocalType, or the final comparison there fails.
constexpr std::string_view kLocalTypes[] = {"cid",   "oid",       "tid",       "xid",           "bfile",
                                            "xid32", "oidvector", "refcursor", "txid_snapshot", "oidvector_extend"};

// Changes ASCII letters only, so the result does not depend on the locale and other UTF-8 bytes
// pass through untouched.
std::string lowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Exact, case-sensitive match. The pointer goes into the caller's vector and is valid only while
// that vector is unchanged.
const domain::Column* columnNamed(const std::vector<domain::Column>& columns, std::string_view name) {
  for (const domain::Column& c : columns)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

// Accepts a column only when its declared type and its recorded catalog type agree, so sharing a
// name with a system type is not enough. Key, generated and identity columns are ruled out first.
bool verifiedLocalColumn(const domain::Column& column) {
  if (column.primaryKey || column.generated || !column.identity.empty() || column.pgType ||
      !rules::validIdentifier(column.name))
    return false;
  const types::typeParts parts = types::parseType(column.type);
  if (!parts.parameters.empty() || !parts.suffix.empty() || parts.dimensions > 1) return false;
  std::string_view name = parts.name;
  if (name.starts_with("PG_CATALOG.")) name.remove_prefix(11);
  const std::string lower = lowerText(name);
  if (std::find(std::begin(kLocalTypes), std::end(kLocalTypes), lower) == std::end(kLocalTypes)) return false;
  // One array dimension becomes the catalog's leading underscore: OID with dimensions 1 needs
  // "pg_catalog._oid", plain OID needs "pg_catalog.oid".
  return column.pgLocalType == "pg_catalog." + std::string(parts.dimensions == 1 ? "_" : "") + lower;
}

// True for arrays only; callers pair it with PGProtectedScalarType to cover the scalar forms.
bool isProtectedPGArray(std::string_view type, Engine engine) {
  if (!domain::pgFamily(engine)) return false;
  const types::typeParts parts = types::effectiveParts(type, engine);
  if (parts.dimensions < 1) return false;
  std::string_view name = parts.name;
  // 11 is the length of "PG_CATALOG.".
  if (name.starts_with("PG_CATALOG.")) name.remove_prefix(11);
  return name == "BYTEAWITHOUTORDERCOL" || name == "BYTEAWITHOUTORDERWITHEQUALCOL";
}

// All or nothing: an empty result means either that no column needs preserving or that some column
// rules it out, and callers treat both alike.
std::vector<std::string> PreservableLocalFields(const std::vector<domain::Column>& source,
                                                const std::vector<domain::Column>& target, Engine se,
                                                std::string_view sourceMode, Engine te, std::string_view targetMode) {
  if (se != te || !domain::pgFamily(se) || !pgCatalogReferenceModesMatch(sourceMode, targetMode)) return {};
  for (const domain::Column& c : target)
    if (domain::PGProtectedScalarType(c.type) || isProtectedPGArray(c.type, te)) return {};
  std::vector<std::string> candidates;
  for (const domain::Column& s : source) {
    if (domain::PGProtectedScalarType(s.type) || isProtectedPGArray(s.type, se)) return {};
    const domain::Column* t = columnNamed(target, s.name);
    // The guard's result is false when it has an issue, so the negation makes these flags true for
    // columns that need manual handling.
    const bool sourceIssue = !rules::pgManualColumnIssue(se, "", s);
    const bool targetIssue = t != nullptr && !rules::pgManualColumnIssue(te, "", *t);
    // A column without an issue on either side is written normally and is no candidate.
    if (!sourceIssue && !targetIssue) continue;
    if (t == nullptr || !sourceIssue || !targetIssue || !verifiedLocalColumn(s) || !verifiedLocalColumn(*t) ||
        s.pgLocalType != t->pgLocalType)
      return {};
    candidates.push_back(s.name);
  }
  // Sorted because the execution check compares this list with PreservedFields element by element.
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

// Adds the table-level conditions: a data sync by upsert into an existing table, permission for
// this table, and a protected baseline on both sides.
std::vector<std::string> localPreservationCandidates(const PlanTable& table, const PlanConfig& config) {
  auto allowed = config.AllowPreservingFields.find(table.Name);
  if (config.Kind != domain::SyncKind::data || !table.Target || table.Target->kind != "table" ||
      table.WriteMode != domain::WriteMode::upsert || allowed == config.AllowPreservingFields.end() || !allowed->second)
    return {};
  if (!domain::PGProtectedBaseline(config.SourceEngine, config.SourceMode, config.SourceVersion) ||
      !domain::PGProtectedBaseline(config.TargetEngine, config.TargetMode, config.TargetVersion))
    return {};
  // The vectors are compared in order, so (a, b) against (b, a) is refused. Without a key, source
  // rows could not be matched to target rows.
  const std::vector<std::string> key = primaryColumnNames(*table.Target);
  if (key.empty() || primaryColumnNames(table.Source) != key) return {};
  std::vector<std::string> candidates =
      PreservableLocalFields(table.Source.columns, table.Target->columns, config.SourceEngine, config.SourceMode,
                             config.TargetEngine, config.TargetMode);
  // A preserved column keeps its target value, which cannot also serve to match rows.
  for (const std::string& c : candidates)
    if (std::find(key.begin(), key.end(), c) != key.end()) return {};
  return candidates;
}

// Returns the names execution must leave alone, empty when preservation was not asked for. Request
// and plan must agree in both directions.
Result<NameSet> preservedLocalFieldsForExecution(const PlanTable& table, const PlanConfig& config) {
  auto asked = config.PreserveLocalFields.find(table.Name);
  if (asked != config.PreserveLocalFields.end() && asked->second) {
    std::vector<std::string> candidates = localPreservationCandidates(table, config);
    bool modeOk = true;
    if (config.WriteModes) {
      auto mode = config.WriteModes->find(table.Name);
      // A table without an entry passes, as do none and upsert; another explicit mode contradicts
      // updating by key.
      modeOk = mode == config.WriteModes->end() || mode->second == domain::WriteMode::none ||
               mode->second == domain::WriteMode::upsert;
    }
    if (candidates.empty() || candidates != table.PreservedFields || table.NonTransactional || !modeOk)
      return fail(std::string(messages::preserveUnavailable));
    return NameSet(candidates.begin(), candidates.end());
  }
  // Without a request, leftover preserved names or skipped source rows mean the plan was made
  // under another choice.
  if (!table.PreservedFields.empty() || table.UnmatchedSourceRows != 0)
    return fail(std::string(messages::preserveUnconfirmed));
  return NameSet();
}

// Gives comparable bytes or refuses. A number such as 1e3 is refused, because one value could then
// have several spellings.
bool localWireValue(const domain::RowValue& value, std::string& out) {
  out.clear();
  using Kind = domain::RowValue::Kind;
  if (value.kind != Kind::null && value.kind != Kind::string && value.kind != Kind::number) return false;
  if (value.kind == Kind::number) {
    // Integers and exact decimal texts only: no exponent form of a float.
    for (char c : value.text)
      if (c == 'e' || c == 'E') return false;
  }
  value.appendJSON(out);
  return true;
}

// Compares encoded bytes, so number 7 and text "7" differ. Missing values fail too; an empty name
// list passes.
Status verifyPreservedLocalWires(const std::vector<std::string>& names, const domain::RowPage* a, std::size_t rowA,
                                 const domain::RowPage* b, std::size_t rowB) {
  std::string wa;
  std::string wb;
  for (const std::string& name : names) {
    const domain::RowValue va = a ? a->find(rowA, name) : domain::RowValue{};
    const domain::RowValue vb = b ? b->find(rowB, name) : domain::RowValue{};
    if (!va.present() || !vb.present() || !localWireValue(va, wa) || !localWireValue(vb, wb) || wa != wb)
      return fail(messages::localFieldUnverifiable(name));
  }
  return {};
}

// Rechecks the whole plan against the fully read rows and returns the changes in a workable order,
// or the first refusal.
Result<DataChanges> validatePreservedChanges(const FieldMap& fields, const PlanTable& table) {
  if (!table.Source.rows || !table.Target || !table.Target->rows)
    return fail(std::string(messages::preserveNeedsFullCompare));
  const domain::RowPage& target = *table.Target->rows;
  const domain::RowPage& source = *table.Source.rows;
  const std::vector<std::string> key = primaryColumnNames(*table.Target);
  auto targetIndex = lookupRows(target, key, fields);
  if (!targetIndex) return fail(std::move(targetIndex.error()));
  auto sourceIndex = lookupRows(source, key, fields);
  if (!sourceIndex) return fail(std::move(sourceIndex.error()));
  // With source keys 1, 2, 3 and target keys 1, 2 the count is 1, and the plan must have recorded
  // 1.
  std::int64_t unmatched = 0;
  for (const auto& [k, row] : *sourceIndex)
    if (!targetIndex->contains(k)) ++unmatched;
  if (unmatched != table.UnmatchedSourceRows) return fail(std::string(messages::skippedRowsChanged));
  const std::vector<std::string>& preserved = table.PreservedFields;
  // Comparing a row with itself fails only when a preserved value is absent or cannot be encoded,
  // so this proves every target row checkable, including rows without a change.
  for (std::size_t r = 0; r < target.size(); ++r)
    if (Status ok = verifyPreservedLocalWires(preserved, &target, r, &target, r); !ok)
      return fail(std::move(ok.error()));
  NameSet readOnly(preserved.begin(), preserved.end());
  readOnly.insert(key.begin(), key.end());
  NameSet recomputed;
  for (const domain::Column& c : table.Target->columns) {
    // Generated columns may not be written. Those outside the key also leave the expected row,
    // since the database computes them anew.
    if (!c.generated) continue;
    readOnly.insert(c.name);
    if (std::find(key.begin(), key.end(), c.name) == key.end()) recomputed.insert(c.name);
  }
  const DataChanges& changes = table.Data;
  NameSet seen;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const std::string& k = changes.key(i);
    auto row = targetIndex->find(k);
    bool hasBefore = false;
    for (std::size_t c = 0; c < changes.before().width(); ++c)
      hasBefore = hasBefore || changes.before().at(i, c).present();
    // Each change must update a row present on both sides, once per key, from a before image equal
    // to the current target row.
    if (changes.status(i) != ChangeStatus::update || row == targetIndex->end() || !sourceIndex->contains(k) ||
        !seen.insert(k).second || !hasBefore || rowDigest(changes.before(), i) != rowDigest(target, row->second))
      return fail(std::string(messages::preserveOnlyMatched));
    if (Status ok = verifyPreservedLocalWires(preserved, &target, row->second, &changes.after(), i); !ok)
      return fail(std::move(ok.error()));
    // Rebuilds what the row should become: the target row, less recomputed columns, overlaid with
    // the written values. Its digest must equal that of the after image, so a changed field
    // missing from write is caught.
    domain::Row expected = target.row(row->second);
    for (const std::string& name : recomputed) expected.erase(name);
    const domain::RowPage& write = changes.write();
    for (std::size_t c = 0; c < write.width(); ++c) {
      const domain::RowValue v = write.at(i, c);
      // An absent cell means the field is not written; a present null is a real write.
      if (!v.present()) continue;
      if (readOnly.contains(write.columns()[c])) return fail(messages::readOnlyFieldWritten(write.columns()[c]));
      expected[write.columns()[c]] = v.toValue();
    }
    domain::RowPage rebuilt = domain::RowPage::fromRows({expected});
    if (rowDigest(rebuilt, 0) != rowDigest(changes.after(), i)) return fail(std::string(messages::readBackMismatch));
  }
  auto constraints = constraintsFor(fields, *table.Target);
  if (!constraints) return fail(std::move(constraints.error()));
  // Runs last because it relies on keys and images already checked above.
  auto order = validateAndOrderUpsert(changes, &target, *targetIndex, *constraints, fields);
  if (!order) return fail(std::move(order.error()));
  return reorderChanges(changes, *order);
}

}  // namespace velk::planning
