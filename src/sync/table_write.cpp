/*
 * Applies the planned changes to one target table and reports whether the table may have been
 * altered. writeTarget opens a transaction where the statements allow one, repeats the checks the
 * preview relied on, compares the table with the planned state and saves the before-image through
 * recordIntent. Only then does it run the statements, read the result back for some plans, and
 * commit. The order carries the meaning of the outcome: a failure before the first statement is
 * reported as unchanged, while a later one depends on whether a rollback undid the work. The
 * checks receive the write's own transaction, when there is one, so that they and the statements
 * act on the same connection.
 */
#include "sync/table_write.h"

#include <memory>
#include <utility>

#include "database/catalog.h"
#include "database/catalog_reference_capture.h"
#include "database/failures.h"
#include "domain/catalog_reference_wire.h"
#include "planning/catalog_reference_checks.h"
#include "planning/statements.h"
#include "planning/structure_planning.h"
#include "planning/structure_selection.h"
#include "planning/verification.h"
#include "sync/messages.h"
#include "sync/scopes.h"
#include "sync/tasks.h"

namespace velk::sync {
namespace {

using database::Isolation;
using database::Tx;
using planning::PlanConfig;
using planning::PlanTable;

// The first member says whether the target may have been altered. This form is for failures before
// any statement ran or after a rollback that succeeded.
writeOutcome unchanged(Error err) { return {false, std::move(err)}; }
// For failures after which some statement may have taken effect, such as a commit that returned an
// error.
writeOutcome uncertain(Error err) { return {true, std::move(err)}; }

// The sentence followed by the database's own classified reason, the
// database error kept as the cause.
Error classified(std::string_view sentence, const Error& cause) {
  return Error::wrapped(std::string(sentence) + database::dbFailure(cause), cause);
}

// Expects a single column with a value. A null or another shape is an error rather than false, so
// that an odd answer is not taken for a plain no.
Result<bool> queryBool(const Context& ctx, database::Queryer& q, std::string_view sql,
                       std::span<const database::SqlArg> args) {
  auto row = q.queryRow(ctx, sql, args);
  if (!row) return fail(std::move(row.error()));
  if (row->columnCount() != 1 || row->isNull(0, 0)) return fail(std::string(messages::queryNotBoolean));
  const std::string_view v = row->text(0, 0);
  // Accepts the spellings "t", "true" and "1"; other text counts as false.
  return v == "t" || v == "true" || v == "1";
}

// Rolls back a transaction the write leaves without committing.
struct txGuard {
  std::unique_ptr<Tx> tx;
  const Context* ctx = nullptr;
  // Runs on each early return of the write. The result is dropped because a destructor has no way
  // to report it.
  ~txGuard() {
    if (tx) (void)tx->rollback(*ctx);
  }
  Status rollback() {
    // Taking the transaction out first keeps the destructor from rolling back a second time. The
    // caller must know that tx is set, as it is used without a test.
    std::unique_ptr<Tx> t = std::move(tx);
    return t->rollback(*ctx);
  }
};

}  // namespace

// Gives one argument for each bind argument, in the same order, so that positions still match the
// placeholders of the statement.
std::vector<database::SqlArg> sqlArgs(const std::vector<types::BindArgument>& args) {
  using database::SqlArg;
  std::vector<SqlArg> out;
  out.reserve(args.size());
  for (const types::BindArgument& a : args) {
    std::visit(
        [&out]<class T>(const T& v) {
          if constexpr (std::is_same_v<T, std::int64_t>) {
            out.push_back(SqlArg::ofInt(v));
          } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            out.push_back(SqlArg::ofUint(v));
          } else if constexpr (std::is_same_v<T, std::string>) {
            out.push_back(SqlArg::ofText(v));
          } else if constexpr (std::is_same_v<T, double>) {
            out.push_back(SqlArg::ofDouble(v));
          } else if constexpr (std::is_same_v<T, bool>) {
            out.push_back(SqlArg::ofBool(v));
          } else if constexpr (std::is_same_v<T, types::Bytes>) {
            out.push_back(SqlArg::ofBytes(v.data));
          } else if constexpr (std::is_same_v<T, types::oceanSpatialArgument>) {
            out.push_back(SqlArg::ofBytes(v.wkb));  // the builder binds WKB and SRID apart
          } else if constexpr (std::is_same_v<T, types::oceanBitmapArgument>) {
            out.push_back(SqlArg::ofText(v.members));
          } else if constexpr (std::is_same_v<T, types::kingbaseBitLiteral>) {
            out.push_back(SqlArg::ofText(v.digits));
          } else if constexpr (std::is_same_v<T, types::kingbaseBlobArgument> ||
                               std::is_same_v<T, types::kingbaseBitArrayArgument> ||
                               std::is_same_v<T, types::openGaussSparseArgument>) {
            // Bytes go in the binary parameter format on the PostgreSQL family.
            out.push_back(SqlArg::ofBytes(v.bytes));
          } else if constexpr (std::is_same_v<T, types::pgCharArgument>) {
            out.push_back(SqlArg::ofInt(v.value));
          } else if constexpr (std::is_same_v<T, types::pgCharArrayArgument>) {
            out.push_back(SqlArg::ofText(v.text));
          } else {
            // An alternative of the variant that has no branch above is bound as null; a new one
            // that carries a value needs its own branch.
            out.push_back(SqlArg::null());
          }
        },
        a);
  }
  return out;
}

// Absence has to agree too: none on both sides matches, a table on only one side does not.
// Fingerprints are compared only when both exist.
bool matchTarget(const std::optional<domain::DbTable>& current, const PlanTable& table) {
  if (!current || !table.Target) return !current && !table.Target;
  return planning::SameFingerprint(*current, *table.Target);
}

// For truncate-insert with both tables present, rows changed since the preview do not count and
// only the structure must be the same. Other cases, including a table missing on one side, go to
// matchTarget.
bool matchesPreview(const std::optional<domain::DbTable>& current, const PlanTable& table) {
  // The compare read a truncate-insert target without its rows.
  if (table.WriteMode == domain::WriteMode::truncateInsert && current && table.Target)
    return planning::SameFingerprint(domain::structureOf(*current), domain::structureOf(*table.Target));
  return matchTarget(current, table);
}

Status verifyTable(const PlanTable& table, const PlanConfig& config, const std::optional<domain::DbTable>& readBack) {
  // Tested first because the read-back is dereferenced below.
  if (!readBack) return fail(std::string(messages::targetNotReadBack));
  return planning::VerifyTable(table, config, *readBack);
}

// Proves on the live table that optional drops and modifications still hold. The first action that
// fails its check ends the run, and actions with another Change are not probed.
Status checkOptionalStructureChanges(const Context& ctx, database::Adapter& adapter, Tx* tx, domain::Engine engine,
                                     std::string_view schema, std::string_view table,
                                     const std::vector<planning::StructureAction>& actions) {
  // The lock taken below lasts only as long as a transaction, so without one the answers could be
  // outdated before the change runs.
  if (tx == nullptr || !domain::pgFamily(engine)) return fail(std::string(messages::optionalChangesUncheckable));
  const std::string qualified = adapter.Qualified(schema, table);
  // Held until the transaction ends, this mode shuts out other readers and writers. No longer
  // value can be inserted between the probes and the statements that rely on them.
  if (auto locked = tx->exec(ctx, "LOCK TABLE ONLY " + qualified + " IN ACCESS EXCLUSIVE MODE"); !locked)
    return fail(classified(messages::lockForColumnsFailed, locked.error()));
  // True only for an ordinary permanent table that is neither parent nor child in pg_inherits,
  // which also rules out partitions.
  std::string plain =
      "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class c\n\t\t"
      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n\t\t"
      "WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind = 'r' AND c.relpersistence = 'p'\n\t\t"
      "AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_inherits i WHERE c.oid IN (i.inhrelid, i.inhparent))";
  // openGauss marks a table without partitions by parttype 'n', and there the existence of a row
  // policy is tested; elsewhere the row security flag is. Row policies could hide rows from the
  // length probe below.
  plain += engine == domain::Engine::openGauss ? " AND c.parttype = 'n' AND NOT EXISTS (SELECT 1 FROM "
                                                 "pg_catalog.pg_rlspolicy p WHERE p.polrelid = c.oid)"
                                               : " AND NOT c.relrowsecurity";
  plain += ")";
  const database::SqlArg names[] = {database::SqlArg::ofText(std::string(schema)),
                                    database::SqlArg::ofText(std::string(table))};
  auto isPlain = queryBool(ctx, *tx, plain, names);
  if (!isPlain) return fail(classified(messages::tableKindUncheckable, isPlain.error()));
  if (!*isPlain) return fail(std::string(messages::tableNotPlain));
  // True when the column exists and nothing in pg_depend refers to it except its own default. A
  // column with just a default may go, while one used by an index or a view may not. A column that
  // no longer exists also yields false and is reported as in use.
  static constexpr std::string_view dropProbe =
      "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a\n\t\t\t\t"
      "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid\n\t\t\t\t"
      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n\t\t\t\t"
      "WHERE n.nspname = $1 AND c.relname = $2 AND a.attname = $3 AND a.attnum > 0 AND NOT a.attisdropped\n\t\t\t\t"
      "AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_depend d\n\t\t\t\t\t"
      "WHERE d.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.refobjid = c.oid AND d.refobjsubid = "
      "a.attnum\n\t\t\t\t\t"
      "AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_attrdef v WHERE d.classid = "
      "'pg_catalog.pg_attrdef'::pg_catalog.regclass\n\t\t\t\t\t\t"
      "AND v.oid = d.objid AND v.adrelid = c.oid AND v.adnum = a.attnum)))";
  for (const planning::StructureAction& action : actions) {
    if (action.Change == "drop") {
      const database::SqlArg args[] = {names[0], names[1], database::SqlArg::ofText(action.Column)};
      auto free = queryBool(ctx, *tx, dropProbe, args);
      if (!free) return fail(classified(messages::columnDependentsUncheckable(action.Column), free.error()));
      if (!*free) return fail(messages::columnInUse(action.Column));
    } else if (action.Change == "modify") {
      // Looks for a single value above the limit: with a limit of 10, ten characters pass and
      // eleven fail. ByteLimit counts bytes instead, where "é" in UTF-8 takes two. A null has no
      // length and does not stand in the way.
      const std::string sql = "SELECT EXISTS (SELECT 1 FROM " + qualified + " WHERE " +
                              (action.ByteLimit ? "pg_catalog.octet_length" : "pg_catalog.char_length") + "(CAST(" +
                              adapter.Quote(action.Column) + " AS pg_catalog.text)) > $1)";
      const database::SqlArg limit[] = {database::SqlArg::ofInt(action.CharacterLimit)};
      auto tooLong = queryBool(ctx, *tx, sql, limit);
      if (!tooLong) return fail(classified(messages::columnLengthsUncheckable(action.Column), tooLong.error()));
      if (*tooLong) return fail(messages::columnTooLong(action.Column, action.CharacterLimit));
    }
  }
  return {};
}

// Each catalog object the source table refers to must still answer to the OID recorded for it in
// the config, looked up by the wire form of the reference.
Status recheckPGCatalogReferences(const Context& ctx, database::Adapter& adapter, Tx* tx, const PlanTable& table,
                                  const PlanConfig& config) {
  for (const domain::PGCatalogReference& reference : planning::PGCatalogReferences(table.Source)) {
    auto recorded = config.PGReferenceOIDs.find(domain::Wire(reference));
    // Tested inside the loop, so a table without references passes even when there is no
    // transaction.
    if (tx == nullptr || recorded == config.PGReferenceOIDs.end())
      return fail(messages::referencePreviewMissing(reference.schema, reference.name));
    if (auto ok = database::VerifyPGCatalogReference(ctx, adapter, tx, recorded->second, reference); !ok)
      return fail(Error::wrapped(
          messages::referenceUnverifiable(reference.schema, reference.name) + ok.error().message(), ok.error()));
  }
  return {};
}

writeOutcome writeTarget(const Context& ctx, database::Adapter& adapter, const domain::Scope& target,
                         const PlanTable& table, const PlanConfig& config, bool present,
                         const IntentRecorder& recordIntent) {
  auto statements = planning::BuildChanges(table, config);
  // Nothing has been opened yet, so a plan that cannot be built leaves the target as it was.
  if (!statements) return unchanged(std::move(statements.error()));
  return writeTarget(ctx, adapter, target, table, config, *statements, present, recordIntent);
}

writeOutcome writeTarget(const Context& ctx, database::Adapter& adapter, const domain::Scope& target,
                         const PlanTable& table, const PlanConfig& config,
                         const std::vector<planning::Statement>& statements, bool present,
                         const IntentRecorder& recordIntent) {
  // An empty list is an error and not a success without work.
  if (statements.empty()) return unchanged(Error(std::string(messages::nothingToRun)));

  // The optional structure actions, which are checked again below.
  std::vector<planning::StructureAction> optional;
  // The selection also yields actions that are not optional; only the optional ones are kept for
  // the extra checks and the read-back.
  if (config.Kind == domain::SyncKind::structure && config.StructureColumns.contains(table.Name)) {
    auto actions = planning::SelectedStructureActions(table, config);
    if (!actions) return unchanged(std::move(actions.error()));
    for (planning::StructureAction& a : *actions)
      if (a.Optional) optional.push_back(std::move(a));
  }

  // OceanBase commits structure statements on its own, so they run alone.
  bool transactional =
      !(config.Kind == domain::SyncKind::structure && config.TargetEngine == domain::Engine::oceanBase);
  // A single such statement keeps the whole list from starting in a transaction; the loop below
  // may still open one later.
  for (const planning::Statement& s : statements)
    if (s.NonTransactional) transactional = false;
  const bool preserves = !table.PreservedFields.empty();
  // Set up before the transaction begins, so that each return from here on rolls back what has not
  // been committed.
  txGuard guard{nullptr, &ctx};
  if (transactional) {
    // Under read committed each statement sees what was committed before it began, so probes that
    // follow a lock see the work of whoever held it before. Other writes take the stricter level.
    const Isolation level = preserves || !optional.empty() ? Isolation::readCommitted : Isolation::serializable;
    auto tx = adapter.BeginTx(ctx, {level, false});
    if (!tx) return unchanged(databaseFailure(tx.error()));
    guard.tx = std::move(*tx);
  }
  // Null when the list does not start in a transaction. The checks for optional actions and
  // preserved fields refuse that case.
  Tx* tx = guard.tx.get();

  // The preview's assumptions, each checked again inside the transaction.
  const std::string& schema = target.schema;
  if (!optional.empty()) {
    if (Status ok = checkOptionalStructureChanges(ctx, adapter, tx, config.TargetEngine, schema, table.Name, optional);
        !ok)
      return unchanged(std::move(ok.error()));
  }
  if (preserves) {
    if (tx == nullptr) return unchanged(Error(std::string(messages::preservationNeedsTransaction)));
    auto same =
        adapter.CheckLocalFieldUpdateTarget(ctx, tx, schema, table.Name, config.TargetVersion, config.TargetMode);
    if (!same) return unchanged(classified(messages::preservedTargetUncheckable, same.error()));
    if (!*same) return unchanged(Error(std::string(messages::preservedTargetChanged)));
  }
  // This check and the next pass on the version and mode held in the config. A query that fails
  // and an answer of no have separate messages, and both leave the target unchanged.
  if (table.UsesPGProtectedStorage()) {
    auto same = adapter.CheckPGProtectedTarget(ctx, tx, config.TargetVersion, config.TargetMode);
    if (!same) return unchanged(classified(messages::protectedEnvironmentUncheckable, same.error()));
    if (!*same) return unchanged(Error(std::string(messages::targetEnvironmentChanged)));
  }
  if (table.UsesOpenGaussSparseStorage()) {
    auto same = adapter.CheckOpenGaussSparseTarget(ctx, tx, config.TargetVersion, config.TargetMode);
    if (!same) return unchanged(classified(messages::sparseEnvironmentUncheckable, same.error()));
    if (!*same) return unchanged(Error(std::string(messages::targetEnvironmentChanged)));
  }
  if (config.Kind == domain::SyncKind::data) {
    if (Status ok = recheckPGCatalogReferences(ctx, adapter, tx, table, config); !ok)
      return unchanged(std::move(ok.error()));
  }
  const bool truncates = table.WriteMode == domain::WriteMode::truncateInsert;
  // Looked up before the intent is saved and before anything is emptied, so a table that others
  // reference is refused with its rows intact.
  if (truncates) {
    auto referenced = database::HasIncomingForeignKey(ctx, adapter, tx, schema, table.Name);
    if (!referenced) return unchanged(classified(messages::incomingForeignKeysUnchecked, referenced.error()));
    if (*referenced) return unchanged(Error(std::string(messages::targetReferenced)));
  }

  // The target must still be the one the preview saw.
  auto current = tableState(ctx, adapter, tx, table.Name, config.Kind, present, target);
  if (!current) return unchanged(std::move(current.error()));
  if (!matchesPreview(*current, table)) return unchanged(Error(std::string(messages::targetChangedSincePreview)));

  // The before-image goes into the recovery intent.
  std::string beforeHash;
  std::optional<std::int64_t> rowsCleared;
  // For a table yet to be created the hash stays empty and the row count unset. A truncate-insert
  // over 250 rows records 250; other write modes leave the count unset.
  if (*current) {
    beforeHash = planning::Fingerprint(**current);
    if (truncates) rowsCleared = (*current)->rows ? static_cast<std::int64_t>((*current)->rows->size()) : 0;
  }
  // Must come before the first statement: if the process ended midway, the target would be changed
  // with no record of its earlier state. A failed save therefore stops the write.
  if (Status ok = recordIntent(beforeHash, rowsCleared); !ok)
    return unchanged(Error::wrapped(std::string(messages::intentNotSaved), ok.error()));

  // The statements, every expected count checked. Inside a transaction
  // they go as one batch (pipelined where the driver can), and a failure or
  // an unexpected count anywhere rolls the whole table back.
  bool emptied = false;
  // Reports unchanged only if there was a transaction, its rollback succeeded and nothing was
  // emptied before. A wrong count outside a transaction is uncertain, because earlier statements
  // stay in force.
  auto failed = [&](Error failure) -> writeOutcome {
    bool rolledBack = false;
    if (guard.tx) rolledBack = guard.rollback().has_value();
    if (!rolledBack || emptied)
      return uncertain(Error::wrapped(std::string(messages::outcomeUncertain) + failure.message(), failure));
    return unchanged(std::move(failure));
  };
  const std::vector<planning::Statement>& all = statements;
  // Takes one statement at a time outside a transaction and all the rest at once inside one. With
  // a non-transactional truncate and three inserts, i = 0 runs alone and sets emptied; at i = 1 a
  // transaction opens, the inserts go as one batch and i becomes 4.
  for (std::size_t i = 0; i < all.size();) {
    if (emptied && guard.tx == nullptr) {
      auto begun = adapter.BeginTx(ctx, {Isolation::serializable, false});
      // The rows are already gone here, so even a failure to begin cannot be reported as
      // unchanged.
      if (!begun) return uncertain(databaseFailure(begun.error()));
      guard.tx = std::move(*begun);
    }
    tx = guard.tx.get();
    if (tx == nullptr) {
      const planning::Statement& s = all[i];
      const std::vector<database::SqlArg> args = sqlArgs(s.Args);
      auto done = adapter.ExecContext(ctx, s.SQL, args);
      if (!done) return failed(databaseFailure(done.error()));
      // Statements without an expected count are accepted whatever number they report.
      if (s.ExpectAffected && *done != *s.ExpectAffected) return failed(Error(std::string(messages::affectedMismatch)));
      if (s.NonTransactional && truncates) emptied = true;
      ++i;
      continue;
    }
    // Within the transaction nothing changes which connection runs the rest.
    std::vector<std::vector<database::SqlArg>> args;
    // Reserving the full number keeps the argument lists in place while the batch is filled from
    // them.
    args.reserve(all.size() - i);
    std::vector<database::BatchStatement> batch;
    batch.reserve(all.size() - i);
    for (std::size_t j = i; j < all.size(); ++j) {
      const std::vector<database::SqlArg>& a = args.emplace_back(sqlArgs(all[j].Args));
      batch.push_back({all[j].SQL, a});
    }
    database::BatchOutcome done = tx->execBatch(ctx, batch);
    // Counts are checked in order, so a wrong count before a failure is the one reported.
    for (std::size_t k = 0; k < done.affected.size(); ++k) {
      // The counts start at the batch, not at the list: after a separate truncate i is 1, so the
      // first count belongs to all[1].
      const planning::Statement& s = all[i + k];
      if (s.ExpectAffected && done.affected[k] != *s.ExpectAffected)
        return failed(Error(std::string(messages::affectedMismatch)));
    }
    if (done.failure) return failed(databaseFailure(*done.failure));
    // Fewer counts than statements, even with no failure reported, means some result is unknown,
    // and the write does not go on to commit.
    if (done.affected.size() != batch.size()) return failed(Error(std::string(messages::statementsUnreported)));
    for (std::size_t j = i; j < all.size(); ++j)
      if (all[j].NonTransactional && truncates) emptied = true;
    i = all.size();
  }

  // Read back inside the transaction where a wrong result must not commit.
  if (table.UsesPGProtectedStorage() || preserves || !optional.empty() || table.UsesNewOwnedSequences(config)) {
    // Present is passed as true because the table should exist now, even if this write created it.
    // Reading through the open transaction shows the changes before they are committed.
    auto back = tableState(ctx, adapter, guard.tx.get(), table.Name, config.Kind, true, target);
    Status verified = back ? verifyTable(table, config, *back) : Status(std::unexpected(back.error()));
    if (!verified) {
      if (guard.tx && guard.rollback()) return unchanged(std::move(verified.error()));
      // Reached when there was no transaction to undo or when undoing it failed.
      return uncertain(Error::wrapped(std::string(messages::columnOutcomeUncertain), verified.error()));
    }
  }

  // A commit without an answer may have committed.
  if (guard.tx) {
    // Moved out of the guard first, so that its destructor does not try a rollback after the
    // commit attempt.
    std::unique_ptr<Tx> t = std::move(guard.tx);
    if (Status committed = t->commit(ctx); !committed)
      return uncertain(Error::wrapped(std::string(messages::commitUncertain), committed.error()));
  }
  return {true, std::nullopt};
}

}  // namespace velk::sync
