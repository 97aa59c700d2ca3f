/*
 * Compares the desired definition of a table with the target's and sorts the differences into DDL
 * actions and issues left to a person. planStructure drives the work: a column of an existing
 * table is found equal, resized, added or reported, while the columns of a new table are gathered
 * into one CREATE TABLE. The actions are stored in the order in which they can run, with sequences
 * before the table that uses them, and ownership and indexes after it. Foreign keys are only
 * reported, and column drops are planned last, when no issue was found. The comparison and SQL
 * helpers return errors or empty results instead of changing the plan.
 */
#include "planning/structure_planning.h"

#include <algorithm>
#include <string>
#include <utility>

#include "planning/messages.h"
#include "planning/owned_sequences.h"
#include "planning/plan_guards.h"
#include "planning/structure_selection.h"
#include "rules/engine_sql.h"
#include "rules/pg_field_guards.h"
#include "types/field_kinds.h"
#include "types/field_type.h"
#include "types/ocean_choice_types.h"
#include "types/pg_dependency_fields.h"
#include "types/type_parts.h"
#include "types/type_text.h"

namespace velk::planning {
namespace {

using domain::Engine;
using types::ValueKind;

Engine targetEngine(const PlanConfig& config) { return config.TargetEngine; }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Every name is quoted for the engine before joining, so the result can go straight between
// parentheses.
std::string quotedList(Engine engine, const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const std::string& name : names) quoted.push_back(domain::quoteIdentifier(engine, name));
  return join(quoted, ", ");
}

// The result points into the given vector and is valid as long as that vector is unchanged. Names
// are compared exactly, including case.
const domain::Column* findColumn(const std::vector<domain::Column>& columns, std::string_view name) {
  for (const domain::Column& column : columns)
    if (column.name == name) return &column;
  return nullptr;
}

// Recognises an explicit NULL default in any case and with blanks around it, such as " null ".
bool nullText(std::string_view text) {
  std::string upper = types::typetext::upper(types::typetext::trim(text));
  return upper == "NULL";
}

// The kinds whose size is a number of fractional second digits; resizeColumn relies on that
// reading when it compares sizes.
bool timeKind(ValueKind kind) {
  return kind == ValueKind::time || kind == ValueKind::timeZone || kind == ValueKind::timestamp ||
         kind == ValueKind::timestampZone;
}

// Without choices on both sides equality cannot be shown, so the answer is false even when both
// lack them.
bool choicesEqual(const domain::Column& a, const domain::Column& b) {
  if (!a.oceanChoices || !b.oceanChoices) return false;
  return a.oceanChoices->charset == b.oceanChoices->charset && a.oceanChoices->collation == b.oceanChoices->collation &&
         a.oceanChoices->members == b.oceanChoices->members;
}

// The owned-sequence parts of one new table: the actions placed before and
// after CREATE TABLE.
struct sequenceActions {
  std::vector<StructureAction> before;
  std::vector<StructureAction> after;
};

// Adds one action to each list and returns the clause for the column definition. The default names
// the sequence, so the sequence must exist before CREATE TABLE, whereas OWNED BY names the column
// and can run only afterwards.
std::string sequenceDefault(std::string_view table, std::string_view column, const PlanConfig& config,
                            sequenceActions& actions) {
  const Engine engine = targetEngine(config);
  const std::string sequence = rules::qualify(ownedSequenceName(table, column), config);
  StructureAction create;
  create.Label = messages::addSequence(column);
  create.SQL = "CREATE SEQUENCE " + sequence + " START WITH 1 INCREMENT BY 1;";
  create.SequenceColumn = column;
  actions.before.push_back(std::move(create));
  StructureAction bind;
  bind.Label = messages::bindSequence(column);
  bind.SQL = "ALTER SEQUENCE " + sequence + " OWNED BY " + rules::qualify(table, config) + "." +
             domain::quoteIdentifier(engine, column) + ";";
  bind.SequenceColumn = column;
  actions.after.push_back(std::move(bind));
  // The clause starts with a blank because it is appended directly to the finished column
  // definition. The quoted, qualified sequence name goes inside a string literal, which regclass
  // parses back into an identifier.
  return " DEFAULT pg_catalog.nextval(" + rules::quoteLiteral(sequence, engine) + "::pg_catalog.regclass)";
}

// Indexes are matched by name alone. One with a known name but another definition becomes an
// issue; it is not dropped and rebuilt.
void planIndexes(PlanTable& table, const PlanConfig& config) {
  const domain::DbTable& desired = table.Desired;
  const domain::DbTable* target = table.Target ? &*table.Target : nullptr;
  for (const domain::DbIndex& index : desired.indexes) {
    // The primary key is written as part of CREATE TABLE, so its index needs no statement.
    if (index.primary) continue;
    const domain::DbIndex* same = nullptr;
    if (target != nullptr) {
      for (const domain::DbIndex& existing : target->indexes)
        if (existing.name == index.name) same = &existing;
    }
    if (same != nullptr) {
      if (!indexesEqual(*same, index)) table.StructureIssues.push_back(messages::indexNeedsManualReview(index.name));
      continue;
    }
    // On a table that already exists, a unique index fails if the rows hold duplicates, so it is
    // left to a person. A new table has no rows and gets it directly.
    if (target != nullptr && index.unique) {
      table.StructureIssues.push_back(messages::indexNeedsManualReview(index.name));
      continue;
    }
    auto sql = indexSQL(index, table.Name, config);
    if (!sql) {
      table.StructureIssues.push_back(sql.error().message());
      continue;
    }
    StructureAction action;
    action.Label = messages::addIndex(index.name);
    action.SQL = *sql + ";";
    action.Index = index.name;
    if (target != nullptr) {
      // Records which columns must be added before the index can be created. For an index on (a,
      // b) and a target that has only a, the list is b. A new table needs no entry, since CREATE
      // TABLE precedes the index.
      for (const std::string& column : index.columns)
        if (findColumn(target->columns, column) == nullptr) action.RequiresColumns.push_back(column);
    }
    table.Structure.push_back(std::move(action));
  }
}

}  // namespace

// Returns the definition as it stands inside CREATE TABLE or ADD COLUMN, without a comma or
// semicolon, for example "n" T NOT NULL DEFAULT 0. The checks run in sequence, and the first one
// that fails supplies the error.
Result<std::string> columnSQL(Engine engine, const domain::Column& column) {
  const std::string& name = column.name;
  if (!rules::validIdentifier(name)) return fail(std::string(messages::columnNameInvalid));
  if (column.pgType) return fail(rules::pgDependencyDDLFailure(column));
  const types::typeParts parts = types::parseType(column.type);
  // Only the bare names are refused in these two checks; a type parsed with a schema in its name
  // does not match and goes on to the general type check.
  if (engine == Engine::kingbaseES && parts.name == "JSON") return fail(messages::kingbaseJSONUncataloged(name));
  if (engine == Engine::kingbaseES && parts.name == "BIT") return fail(messages::kingbaseBITUncataloged(name));
  std::optional<std::string> type = rules::safeTypeSQL(column.type, engine);
  if (engine == Engine::oceanBase) {
    // For these types the result of safeTypeSQL is replaced, because the type text alone lacks the
    // members. Without known choices a null pointer is passed on.
    if (std::string_view kind = types::oceanChoiceKind(column.type); !kind.empty())
      type = types::oceanChoiceSQL(kind, column.oceanChoices ? &*column.oceanChoices : nullptr);
  }
  if (!type) {
    // A specific reason for the type takes precedence over the general message.
    if (std::string_view reason = rules::pgManualFieldReason(column.type, engine); !reason.empty())
      return fail(messages::fieldTypeManual(name, column.type, reason));
    return fail(messages::targetTypeNeedsReview(name, column.type));
  }
  if (column.generated) return fail(messages::generatedFieldManual(name));
  // A column of a catalog reference type may have no default or an explicit NULL; another default
  // is refused.
  if (!types::pgCatalogReferenceType(parts).empty() && column.defaultValue && !nullText(*column.defaultValue))
    return fail(messages::catalogDefaultNeedsReview(name));
  const bool autoIncrement = engine == Engine::oceanBase && column.identity == "auto_increment";
  // The one identity that can be written is auto_increment on OceanBase, for an integer column of
  // the primary key. Any other identity ends here.
  if (!column.identity.empty() &&
      !(autoIncrement && column.primaryKey && types::classify(column.type, engine).kind == ValueKind::integer))
    return fail(messages::identityFieldManual(name));
  // Three results must be kept apart: no value means that the default could not be accepted, an
  // empty text means that there is no default, and other text is the SQL to write.
  std::optional<std::string> value = rules::safeDefault(column.defaultValue, engine, column);
  if (!value) return fail(messages::defaultNeedsReview(name));
  std::string sql = domain::quoteIdentifier(engine, name) + " " + *type;
  if (autoIncrement) {
    // A NULL default is dropped silently here, since the definition ends in NOT NULL
    // AUTO_INCREMENT and has no DEFAULT clause.
    if (!value->empty() && *value != "NULL") return fail(messages::autoIncrementExtraDefault(name));
    return sql + " NOT NULL AUTO_INCREMENT";
  }
  // A key column is NOT NULL even if the source marks it as nullable.
  if (!column.nullable || column.primaryKey) sql += " NOT NULL";
  if (!value->empty()) sql += " DEFAULT " + *value;
  return sql;
}

// Returns the statement without a semicolon, which planIndexes adds. A partial index is refused
// because no WHERE clause is written, and the result would cover all rows instead.
Result<std::string> indexSQL(const domain::DbIndex& index, std::string_view table, const PlanConfig& config) {
  if (!rules::validIdentifier(index.name) || index.columns.empty() || index.partial)
    return fail(messages::indexDefinitionManual(index.name));
  for (const std::string& column : index.columns)
    if (!rules::validIdentifier(column)) return fail(messages::indexColumnInvalid(index.name));
  const Engine engine = targetEngine(config);
  return std::string(index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
         domain::quoteIdentifier(engine, index.name) + " ON " + rules::qualify(table, config) + " (" +
         quotedList(engine, index.columns) + ")";
}

// Compares what a column has besides its type. resizeColumn uses it too, to make sure that the
// size is the only difference.
bool columnQualifiersEqual(Engine engine, const domain::Column& a, const domain::Column& b) {
  if (a.nullable != b.nullable || a.primaryKey != b.primaryKey || a.generated != b.generated ||
      a.identity != b.identity)
    return false;
  const auto da = rules::safeDefault(a.defaultValue, engine, a);
  const auto db = rules::safeDefault(b.defaultValue, engine, b);
  if (da && db) {
    if (*da == *db) return true;
    // For a nullable column, DEFAULT NULL and no default have the same effect and count as equal.
    // For one that is not nullable they stay different.
    return a.nullable && ((*da == "NULL" && db->empty()) || (da->empty() && *db == "NULL"));
  }
  // If either default could not be normalised, both must exist and agree as text apart from the
  // blanks around them.
  return a.defaultValue && b.defaultValue &&
         types::typetext::trim(*a.defaultValue) == types::typetext::trim(*b.defaultValue);
}

// Goes from special types to general ones, and each branch ends in columnQualifiersEqual. A column
// with a recorded PostgreSQL type does not match one without, whatever their type texts say.
bool columnsEqual(const domain::Column& a, const domain::Column& b, const PlanConfig& config) {
  const Engine engine = targetEngine(config);
  if (a.pgProtectedStorage != b.pgProtectedStorage) return false;
  if (a.pgType || b.pgType) {
    if (!a.pgType || !b.pgType) return false;
    if (!types::compatiblePGDependency(rules::pgDependencyColumnField(a, config),
                                       rules::pgDependencyColumnField(b, config)))
      return false;
    if (a.pgType->namespace_ != b.pgType->namespace_ || a.pgType->name != b.pgType->name) return false;
    return columnQualifiersEqual(engine, a, b);
  }
  if (engine == Engine::oceanBase) {
    const std::string_view ka = types::oceanChoiceKind(a.type), kb = types::oceanChoiceKind(b.type);
    if (!ka.empty() || !kb.empty()) {
      // If only one side is a choice type, the kinds already differ, so a choice column is not
      // equal to a plain one.
      if (ka != kb || !choicesEqual(a, b)) return false;
      return columnQualifiersEqual(engine, a, b);
    }
  }
  if (types::targetTypeParts(a.type, config) != types::targetTypeParts(b.type, config)) return false;
  return columnQualifiersEqual(engine, a, b);
}

// Returns an action only when the size is the single difference and the change can be written for
// this engine. An empty result tells planStructure to report the difference instead.
std::optional<StructureAction> resizeColumn(std::string_view table, const domain::Column& existing,
                                            const domain::Column& desired, const PlanConfig& config) {
  const Engine engine = targetEngine(config);
  const types::fieldType from = types::classifyTarget(existing.type, config);
  const types::fieldType to = types::classifyTarget(desired.type, config);
  if (from.parts.name != to.parts.name || from.parts.suffix != to.parts.suffix ||
      from.parts.lengthUnit != to.parts.lengthUnit || from.parts.dimensions > 0 || to.parts.dimensions > 0 ||
      existing.generated || existing.primaryKey || !rules::validIdentifier(desired.name) || existing.pgType ||
      desired.pgType || existing.pgProtectedStorage != desired.pgProtectedStorage ||
      !columnQualifiersEqual(engine, existing, desired))
    return std::nullopt;
  const bool varchar = from.parts.name == "VARCHAR";
  bool widen = false;
  if (from.kind == ValueKind::text) {
    // Only a VARCHAR with a length can grow, to a larger length. A target size of 0 is not
    // greater, so removing the limit is not treated as growth.
    widen = varchar && from.size > 0 && to.size > from.size;
  } else if (from.kind == ValueKind::decimal) {
    // Neither the digits after the point nor those before it may become fewer. From (10,2) to
    // (12,4) both keep 8 digits before the point and the change is accepted; (11,4) would leave 7
    // and is not.
    widen = from.size > 0 && to.size > 0 && from.size != to.size && to.scale >= from.scale &&
            to.size - to.scale >= from.size - from.scale;
  } else if (timeKind(from.kind)) {
    // More fractional digits keep the stored values unchanged, so going from 3 to 6 is growth, and
    // 6 is the upper limit.
    widen = from.size < to.size && to.size <= 6;
  }
  // Shrinking is considered for VARCHAR alone and not on OceanBase. As to.size is above 0 and
  // below from.size, both lengths are known.
  const bool shrink = !widen && engine != Engine::oceanBase && varchar && to.size > 0 && to.size < from.size;
  if (!widen && !shrink) return std::nullopt;

  std::string statement;
  if (engine == Engine::oceanBase) {
    // MODIFY COLUMN restates the entire definition, and whatever it leaves out is reset. columnSQL
    // writes neither a comment nor a character set, so a commented column or a text column gets no
    // action.
    if (from.kind == ValueKind::text || !existing.comment.empty()) return std::nullopt;
    auto definition = columnSQL(engine, desired);
    if (!definition) return std::nullopt;
    statement = "ALTER TABLE " + rules::qualify(table, config) + " MODIFY COLUMN " + *definition;
  } else {
    auto type = rules::safeTypeSQL(desired.type, engine);
    if (!type) return std::nullopt;
    // This form changes the type alone, so the default and the NOT NULL state of the column need
    // not be repeated.
    statement = "ALTER TABLE " + rules::qualify(table, config) + " ALTER COLUMN " +
                domain::quoteIdentifier(engine, desired.name) + " TYPE " + *type;
  }
  StructureAction action;
  action.Label = shrink ? messages::shrinkField(desired.name) : messages::growField(desired.name);
  action.SQL = statement + ";";
  action.Column = desired.name;
  action.Change = "modify";
  // Growth fits the existing values, but a shorter limit may not, so shrinking is marked as
  // optional and carries the limit along.
  action.Optional = shrink;
  if (shrink) {
    action.CharacterLimit = to.size;
    const std::string mode = types::typetext::upper(types::typetext::trim(config.TargetMode));
    const bool byteMode = mode == "A" || mode == "ORA" || mode == "ORACLE";
    const std::string unit = types::parseType(desired.type).lengthUnit;
    // The limit counts bytes if the type says BYTE, or if it names no unit and the target runs in
    // one of the modes above. VARCHAR(10) in mode A means 10 bytes, VARCHAR(10 CHAR) means 10
    // characters.
    action.ByteLimit = (unit.empty() && byteMode) || unit == "BYTE";
  }
  return action;
}

// The name is left out, as planIndexes has matched it already. The order of the columns counts:
// (a, b) differs from (b, a).
bool indexesEqual(const domain::DbIndex& a, const domain::DbIndex& b) {
  return a.unique == b.unique && a.partial == b.partial && a.columns == b.columns;
}

// The test goes one way: each of keys must be found in the second list, while extra entries there
// do not matter. An empty keys list is covered.
bool foreignKeysCovered(const std::vector<domain::ForeignKey>& keys, const std::vector<domain::ForeignKey>& in) {
  for (const domain::ForeignKey& key : keys) {
    const bool found = std::any_of(in.begin(), in.end(), [&](const domain::ForeignKey& other) {
      return other.name == key.name && other.referencedSchema == key.referencedSchema &&
             other.referencedTable == key.referencedTable && other.columns == key.columns &&
             other.referencedColumns == key.referencedColumns;
    });
    if (!found) return false;
  }
  return true;
}

// Fills table.Structure and table.StructureIssues from table.Desired and table.Target. An early
// return means that the object cannot be planned any further; an issue added without one lets the
// rest be examined, so that several differences can be reported together.
void planStructure(PlanTable& table, const PlanConfig& config) {
  const Engine engine = targetEngine(config);
  if (Status checked = checkPGProtectedPlan(table, config); !checked) {
    table.StructureIssues.push_back(checked.error().message());
    return;
  }
  if (Status checked = checkOpenGaussSparsePlan(table, config); !checked) {
    table.StructureIssues.push_back(checked.error().message());
    return;
  }
  const domain::DbTable& desired = table.Desired;
  const domain::DbTable* target = table.Target ? &*table.Target : nullptr;
  // A view is compared but not rewritten: a missing or different one gives an issue, and no action
  // is planned.
  if (desired.kind == "view") {
    if (target == nullptr || target->kind != "view" || target->definition != desired.definition)
      table.StructureIssues.push_back(std::string(messages::viewDefinitionDiffers));
    return;
  }
  if (target != nullptr && target->kind != "table") {
    table.StructureIssues.push_back(std::string(messages::targetObjectKindDiffers));
    return;
  }
  if (desired.columns.empty()) {
    table.StructureIssues.push_back(std::string(messages::packageMissingColumns));
    return;
  }
  const std::vector<std::string> primary = primaryColumnNames(desired);
  // The order of the key columns counts as well. Planning goes on after this issue, but the issue
  // keeps column drops from being planned at the end.
  if (target != nullptr && primaryColumnNames(*target) != primary)
    table.StructureIssues.push_back(std::string(messages::compositeKeyManual));

  std::vector<std::string> definitions;
  sequenceActions sequences;
  for (const domain::Column& column : desired.columns) {
    const domain::Column* existing = target != nullptr ? findColumn(target->columns, column.name) : nullptr;
    if (Status manual = rules::pgManualColumnIssue(engine, messages::sideTarget, column); !manual) {
      // A column that would need manual work is accepted if the target already has it in equal
      // form, or if it is new and its type can be written.
      const bool harmless = existing != nullptr ? structureColumnsEqual(column, *existing, config)
                                                : rules::safeTypeSQL(column.type, engine).has_value();
      if (!harmless) {
        // Actions collected for earlier columns are discarded, so the table is not offered a
        // change that covers only part of its columns.
        table.Structure.clear();
        table.StructureIssues.push_back(manual.error().message());
        return;
      }
    }
    if (existing != nullptr) {
      if (structureColumnsEqual(column, *existing, config)) continue;
      if (auto action = resizeColumn(table.Name, *existing, column, config)) {
        table.Structure.push_back(std::move(*action));
      } else {
        addStructureFieldIssue(table, column.name,
                               messages::fieldDefinitionDiffers(column.name, existing->type, column.type));
      }
      continue;
    }
    const bool key = std::find(primary.begin(), primary.end(), column.name) != primary.end();
    // Rows already in the table would need a value for such a column, and a new key column would
    // change the key, so neither is added automatically.
    if (target != nullptr && (!column.nullable || column.primaryKey || key)) {
      addStructureFieldIssue(table, column.name, messages::fieldDefinitionManual(column.name));
      continue;
    }
    // The column must come first in the key: for a key (a, b), auto_increment on a passes and on b
    // gives an issue.
    if (column.identity == "auto_increment" && (primary.empty() || primary.front() != column.name)) {
      table.StructureIssues.push_back(messages::autoIncrementNeedsKeyPrefix(column.name));
      continue;
    }
    if (auto value = rules::safeDefault(column.defaultValue, engine, column);
        value && *value == "''" && openGaussACompatibility(config)) {
      table.StructureIssues.push_back(messages::emptyDefaultBecomesNull(column.name));
      continue;
    }
    // The change is made on a copy, so the desired definition keeps its default. An owned sequence
    // default is removed before columnSQL sees it and comes back as sequenceClause.
    domain::Column definable = column;
    std::string sequenceClause;
    const bool owned = target == nullptr && kingbaseOwnedSequence(column, config);
    if (owned) definable.defaultValue.reset();
    auto definition = columnSQL(engine, definable);
    if (!definition) {
      table.StructureIssues.push_back(definition.error().message());
      continue;
    }
    // This runs only after the definition was accepted, so a refused column leaves no sequence
    // actions behind.
    if (owned) sequenceClause = sequenceDefault(table.Name, column.name, config, sequences);
    if (target == nullptr) {
      definitions.push_back(*definition + sequenceClause);
      continue;
    }
    StructureAction action;
    action.Label = messages::addField(column.name);
    action.SQL = "ALTER TABLE " + rules::qualify(table.Name, config) + " ADD COLUMN " + *definition + ";";
    action.Column = column.name;
    action.Change = "add";
    table.Structure.push_back(std::move(action));
  }

  if (target == nullptr) {
    for (const std::string& name : primary) {
      // The key names are checked before anything is added for the new table, so an invalid one
      // leaves neither a sequence nor a CREATE TABLE in the plan.
      if (!rules::validIdentifier(name)) {
        table.StructureIssues.push_back(std::string(messages::sourceKeyInvalid));
        return;
      }
    }
    std::vector<std::string> entries = std::move(definitions);
    // The key is a table-level entry after the columns, which serves single and composite keys
    // alike.
    if (!primary.empty()) entries.push_back("PRIMARY KEY (" + quotedList(engine, primary) + ")");
    for (StructureAction& action : sequences.before) table.Structure.push_back(std::move(action));
    StructureAction create;
    create.Label = messages::newTable;
    create.SQL = "CREATE TABLE " + rules::qualify(table.Name, config) + " (\n  " + join(entries, ",\n  ") + "\n);";
    table.Structure.push_back(std::move(create));
    for (StructureAction& action : sequences.after) table.Structure.push_back(std::move(action));
  }

  // A new table reports its foreign keys if it has any; an existing one does so only if the target
  // lacks at least one of them. No statement is generated for them.
  const bool keysMissing =
      target == nullptr ? !desired.foreignKeys.empty() : !foreignKeysCovered(desired.foreignKeys, target->foreignKeys);
  if (keysMissing) table.StructureIssues.push_back(std::string(messages::sourceForeignKeysManual));

  // Index actions are appended after CREATE TABLE or the ADD COLUMN actions, so the table and its
  // columns exist by the time they run.
  planIndexes(table, config);
  // Drops are planned only for an existing table without a single issue, including those that
  // planIndexes has just added, so this must stay the last step.
  if (target != nullptr && table.StructureIssues.empty()) planColumnDrops(table, config);
}

}  // namespace velk::planning
