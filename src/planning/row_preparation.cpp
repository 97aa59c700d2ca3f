/*
 * Turns source rows into converted, checked writes for a target table and into the before, after
 * and write images of a change. The RowPreparer constructor settles once per column what depends
 * on the field pair alone. For each row, prepare runs prepareCell over the cells, which converts
 * with convertValue, checks the result against the target field and, on update, compares keys to
 * decide whether a write is needed. addChange reads what the latest prepare left in writes_ and
 * writtenAt_, so it has to follow a successful prepare of the same row and target.
 */
#include "planning/row_preparation.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "planning/catalog_reference_checks.h"
#include "planning/messages.h"
#include "rules/engine_sql.h"
#include "rules/rule_matching.h"
#include "types/field_compatibility.h"
#include "types/kingbase_types.h"
#include "types/ocean_collection_types.h"
#include "types/pg_dependency_fields.h"
#include "types/type_parts.h"
#include "types/type_text.h"
#include "types/value_arrays.h"
#include "types/value_json.h"
#include "types/value_kingbase.h"
#include "types/value_opengauss.h"
#include "types/value_ranges.h"
#include "types/value_times.h"

namespace velk::planning {
namespace {

using domain::RowValue;
using types::ValueKind;

// One pair of single quotes around text without backslashes, inner quotes
// doubled; the text between them with the quotes made single.
std::optional<std::string> plainQuotedLiteral(std::string_view sql) {
  if (sql.size() < 2 || sql.front() != '\'' || sql.back() != '\'') return std::nullopt;
  std::string text;
  for (std::size_t i = 1; i + 1 < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\\') return std::nullopt;
    if (c == '\'') {
      // A quote inside the literal has to be followed by its double before the closing quote.
      // 'it''s' gives it's, while 'a'' is refused: at i = 2 the next quote is already the closing
      // one (2 + 2 >= 4).
      if (i + 2 >= sql.size() || sql[i + 1] != '\'') return std::nullopt;
      ++i;
    }
    text.push_back(c);
  }
  return text;
}

// The value refers to the bytes in storage, so storage is filled first and has to stay unchanged
// for as long as the value is read.
void setText(cellValue& out, std::string_view text) {
  out.storage.assign(text);
  out.value = RowValue{RowValue::Kind::string, false, out.storage};
}

// A bind argument as a row wire value.
bool argumentCell(const types::BindArgument& argument, cellValue& out) {
  if (const auto* s = std::get_if<std::string>(&argument)) {
    setText(out, *s);
    return true;
  }
  if (const auto* b = std::get_if<bool>(&argument)) {
    out.value = RowValue{RowValue::Kind::boolean, *b, {}};
    return true;
  }
  if (std::holds_alternative<std::monostate>(argument)) {
    out.value = RowValue{RowValue::Kind::null, false, {}};
    return true;
  }
  // Integers travel as decimal text. The longest, -9223372036854775808, takes 20 characters, so
  // to_chars has room in 32. Argument kinds other than text, boolean, null and these two integers
  // are refused.
  char digits[32];
  std::to_chars_result r{};
  if (const auto* i = std::get_if<std::int64_t>(&argument)) r = std::to_chars(digits, digits + sizeof digits, *i);
  else if (const auto* u = std::get_if<std::uint64_t>(&argument)) r = std::to_chars(digits, digits + sizeof digits, *u);
  else return false;
  out.storage.assign(digits, r.ptr);
  out.value = RowValue{RowValue::Kind::number, false, out.storage};
  return true;
}

// Writes a single character, so value has to lie between 0 and 9; booleanToInteger passes 0 or 1.
void setInteger(cellValue& out, int value) {
  out.storage.assign(1, static_cast<char>('0' + value));
  out.value = RowValue{RowValue::Kind::number, false, out.storage};
}

bool openGaussRaw(const types::fieldType& f) {
  return f.engine == domain::Engine::openGauss && f.parts.name == "RAW" && f.parts.dimensions == 0;
}

// Other engines give an empty name, so two fields that are both outside KingbaseES compare equal
// in convertValue and skip the KingbaseES conversion.
std::string_view kingbaseBinaryNameOf(const types::fieldType& f) {
  return f.engine == domain::Engine::kingbaseES ? types::kingbaseBinaryName(f.parts.name) : std::string_view();
}

bool exactTextJSON(const types::fieldType& f) {
  return (f.engine == domain::Engine::openGauss && f.parts.name == "JSON") ||
         (f.engine == domain::Engine::kingbaseES && f.parts.name == "PG_CATALOG.JSON");
}

// Booleans become 1 or 0, by the built-in conversion or a user rule.
bool booleanToInteger(const RowValue& value, const types::fieldType& source, cellValue& out,
                      types::convertedValue& scratch) {
  types::valueFor(value, source, scratch);
  if (!scratch.ok) return false;
  const auto* b = std::get_if<bool>(&scratch.argument);
  setInteger(out, b != nullptr && *b ? 1 : 0);
  return true;
}

// Reads the value by the rules of `field` and hands back the bind argument as the new cell. The
// caller picks the side: the target field yields the target's form, the source field keeps the
// source's.
bool argumentOf(const RowValue& value, const types::fieldType& field, cellValue& out, types::convertedValue& scratch) {
  types::valueFor(value, field, scratch);
  return scratch.ok && argumentCell(scratch.argument, out);
}

}  // namespace

domain::Row projectedDefaults(const std::vector<domain::Column>& columns, const FieldMap& fields,
                              domain::Engine engine) {
  domain::Row projected;
  const types::fieldType empty;
  for (const domain::Column& column : columns) {
    if (column.generated) continue;
    std::optional<std::string> sql = rules::safeDefault(column.defaultValue, engine, column);
    if (!sql) continue;
    // A nullable column without a default is projected as null, just like an explicit NULL
    // default.
    if (*sql == "NULL" || (!column.defaultValue && column.nullable)) {
      projected[column.name] = json::Value();
      continue;
    }
    // Calls and CURRENT_ expressions get their value from the database at insert time, so no value
    // is projected. The parenthesis test looks at the whole text, so a quoted literal such as
    // 'a(b' is left out as well.
    if (sql->empty() || sql->find('(') != std::string::npos || sql->starts_with("CURRENT_")) continue;
    std::string candidate = plainQuotedLiteral(*sql).value_or(*sql);
    auto field = fields.find(column.name);
    // A default that does not read as a value of its column is left out of the projection rather
    // than reported. A column without a known field is checked against an empty field type.
    if (types::valueFor(json::Value(candidate), field == fields.end() ? empty : field->second).ok)
      projected[column.name] = json::Value(std::move(candidate));
  }
  return projected;
}

namespace {

// convertDataValue with what depends only on the pair of fields decided
// once: whether they are compatible and, if not, how values are carried.
bool convertValue(const RowValue& value, const types::fieldType& source, const types::fieldType& target,
                  bool compatible, carried how, cellValue& out, types::convertedValue& scratch) {
  // The source cell is the default result; the branches below overwrite it where the value needs
  // another form. After a false return, out may still hold the unconverted cell and must not be
  // written.
  out.value = value;
  const bool text = value.isString();
  if (text && source.kind == ValueKind::oceanCollection && !source.oceanTextEscapes &&
      value.text.find('\\') != std::string_view::npos)
    return false;
  // Null needs no conversion. Whether the target column accepts it is decided in prepareCell.
  if (value.isNull()) return true;
  // Narrowing is accepted when the value reads the same at both widths. A number such as 0.1
  // rounds differently at four bytes than at eight, so comparing the two arguments detects lost
  // precision.
  if (source.kind == ValueKind::floatingPoint && target.kind == ValueKind::floatingPoint && target.size < source.size) {
    types::valueFor(value, source, scratch);
    if (!scratch.ok) return false;
    // Copied because the next valueFor call reuses scratch.
    const types::BindArgument wide = scratch.argument;
    types::valueFor(value, target, scratch);
    return scratch.ok && scratch.argument == wide;
  }
  // Fixed-length text is padded with blanks, so a trailing blank from variable-length text could
  // no longer be told from padding. The value is refused instead of changing its meaning.
  if (text && source.kind == ValueKind::text && target.kind == ValueKind::text && target.fixed && !source.fixed &&
      value.text.ends_with(' '))
    return false;
  // Bit values are written as their key text, whatever form the source cell had.
  if (source.kind == ValueKind::bit && target.kind == ValueKind::bit) {
    types::valueFor(value, source, scratch);
    if (!scratch.ok) return false;
    setText(out, scratch.key);
    return true;
  }
  if (text && source.engine == domain::Engine::kingbaseES && source.parts.name == "SYS.TIMESTAMP" &&
      source.kind == ValueKind::timestampZone && target.kind == ValueKind::timestampZone) {
    types::convertedValue time = types::timeValue(value.text, source);
    return time.ok && argumentCell(time.argument, out);
  }
  // Ranges and arrays are rewritten even between compatible fields, which is why these branches
  // come before the plain return for compatible pairs.
  if (text && source.kind == ValueKind::nativeText && source.parts.name == target.parts.name &&
      (source.parts.name == "NUMRANGE" || source.parts.name == "TSTZRANGE") && compatible) {
    types::convertedValue range = types::portableRangeValue(value.text, source);
    return range.ok && argumentCell(range.argument, out);
  }
  if (text && source.kind == ValueKind::array && target.kind == ValueKind::array && compatible) {
    types::convertedArray array = types::pgArrayValueFor(value.text, source, target);
    if (!array.ok) return false;
    setText(out, array.text);
    return true;
  }
  if (source.kind == ValueKind::binary && target.kind == ValueKind::binary) {
    // The binary wire form changes when the KingbaseES type names differ, or when exactly one side
    // is an openGauss RAW. If neither holds, the pair falls through to the compatibility test.
    if (kingbaseBinaryNameOf(source) != kingbaseBinaryNameOf(target)) {
      std::optional<std::string> wire = types::convertKingbaseBinaryWire(value.toValue(), source, target);
      if (!wire) return false;
      setText(out, *wire);
      return true;
    }
    if (openGaussRaw(source) != openGaussRaw(target)) {
      std::optional<std::string> wire = types::convertOpenGaussRawWire(value.toValue(), source);
      if (!wire) return false;
      setText(out, *wire);
      return true;
    }
  }
  // From here the source cell goes through unchanged for a compatible pair; the pairs left over
  // depend on `how`.
  if (compatible) return true;

  switch (how) {
    case carried::booleanToInteger: return booleanToInteger(value, source, out, scratch);
    case carried::integerAsTargetBoolean: return argumentOf(value, target, out, scratch);
    case carried::integerAsSourceValue: return argumentOf(value, source, out, scratch);
    // The text must be valid for the source type, but the cell itself is carried as it stands.
    case carried::checkedText: types::valueFor(value, source, scratch); return scratch.ok;
    case carried::none: break;
  }
  return false;
}

}  // namespace

bool convertDataValue(const RowValue& value, std::string_view table, std::string_view column,
                      const types::fieldType& source, const types::fieldType& target, const PlanConfig& config,
                      cellValue& out, types::convertedValue& scratch) {
  // Both decisions are made again on each call. RowPreparer keeps them per column and calls
  // convertValue directly, so a change to how they are derived has to be made in its constructor
  // too.
  const bool compatible = types::compatibleFields(source, target);
  const carried how = compatible ? carried::none : incompatibleConversion(source, target, table, column, config);
  return convertValue(value, source, target, compatible, how, out, scratch);
}

carried incompatibleConversion(const types::fieldType& source, const types::fieldType& target, std::string_view table,
                               std::string_view column, const PlanConfig& config) {
  const bool oceanTarget = config.TargetEngine == domain::Engine::oceanBase;
  // The TINYINT pairs and uuid into OceanBase text need no user rule. They are tested first, so a
  // rule cannot change how they are carried.
  if (source.kind == ValueKind::boolean && target.kind == ValueKind::integer && oceanTarget &&
      target.parts.name == "TINYINT")
    return carried::booleanToInteger;
  if (source.kind == ValueKind::integer && source.engine == domain::Engine::oceanBase &&
      source.parts.name == "TINYINT" && target.kind == ValueKind::boolean)
    return carried::integerAsTargetBoolean;
  if (source.kind == ValueKind::uuid && target.kind == ValueKind::text && oceanTarget) return carried::checkedText;
  const domain::RuleSet* rule = config.Rule ? &*config.Rule : nullptr;
  std::optional<std::string> mapped = rules::mappedType(rule, types::formatTypeParts(source.parts), table, column);
  // Any other pair is carried when a rule maps the source type to exactly the target's type. A
  // boolean facing an INTEGER column is refused if the rule names a different integer type.
  if (!mapped || types::effectiveParts(*mapped, config.TargetEngine) != target.parts) return carried::none;
  if (source.kind == ValueKind::boolean && target.kind == ValueKind::integer) return carried::booleanToInteger;
  if (source.kind == ValueKind::integer && target.kind == ValueKind::boolean) return carried::integerAsSourceValue;
  if ((source.kind == ValueKind::uuid || source.kind == ValueKind::json) && target.kind == ValueKind::text)
    return carried::checkedText;
  return carried::none;
}

RowPreparer::RowPreparer(const PlanTable& table, const domain::RowPage& sourceRows, const domain::RowPage* targetRows,
                         const domain::Row& defaults, const FieldMap& sourceFields, const FieldMap& targetFields,
                         const std::set<std::string, std::less<>>* skipped, const PlanConfig& config)
    : table_(table), source_(sourceRows), target_(targetRows), config_(config) {
  defaults_ = domain::RowPage::fromRows({defaults});
  // Defaults are read from row 0 later, so the page gets one row even when there are no defaults.
  if (defaults_.empty()) defaults_.addRow();
  const std::vector<domain::Column>& targetColumns = table.Target->columns;
  // The set leaves the names sorted and unique. The binary searches here and in prepare depend on
  // that order.
  std::set<std::string, std::less<>> names;
  for (const domain::Column& c : targetColumns) names.insert(c.name);
  if (targetRows) names.insert(targetRows->columns().begin(), targetRows->columns().end());
  names.insert(defaults_.columns().begin(), defaults_.columns().end());
  columnNames_.assign(names.begin(), names.end());
  const std::size_t width = columnNames_.size();
  targetPositions_.resize(width);
  defaultPositions_.resize(width);
  dropped_.assign(width, false);
  writtenAt_.resize(width);
  auto outIndex = [&](std::string_view name) -> std::optional<std::size_t> {
    auto at = std::lower_bound(columnNames_.begin(), columnNames_.end(), name);
    if (at == columnNames_.end() || *at != name) return std::nullopt;
    return static_cast<std::size_t>(at - columnNames_.begin());
  };
  for (std::size_t i = 0; i < width; ++i) {
    if (targetRows) targetPositions_[i] = targetRows->columnIndex(columnNames_[i]);
    defaultPositions_[i] = defaults_.columnIndex(columnNames_[i]);
  }
  for (const domain::Column& c : targetColumns) {
    // A generated column that is not a primary key stays out of the after image. Each target
    // column name was put into the set above, so outIndex finds it.
    if (c.generated && !c.primaryKey) dropped_[*outIndex(c.name)] = true;
    // required_ points into the target table's column list, which therefore has to outlive the
    // preparer. Generated columns are left out because they accept no written value.
    if (!c.generated && (!c.nullable || c.primaryKey)) required_.push_back(&c);
  }
  // Entries follow the order of the source page's columns, so prepare can use one index for the
  // page cell, the column record, the slot and the scratch. The name is a view into that page.
  for (const std::string& name : sourceRows.columns()) {
    sourceColumn c;
    c.name = name;
    if (auto f = sourceFields.find(name); f != sourceFields.end()) c.source = &f->second;
    if (auto f = targetFields.find(name); f != targetFields.end()) c.target = &f->second;
    for (const domain::Column& t : targetColumns)
      if (t.name == name) c.column = &t;  // the later of two of one name, as the fields
    c.skipped = skipped != nullptr && skipped->contains(name);
    // A source column unknown to the images keeps position 0. Nothing is written there, because
    // its column pointer is null and prepareCell refuses it.
    if (auto out = outIndex(name)) c.out = *out;
    if (targetRows) c.targetCell = targetRows->columnIndex(name);
    if (c.source != nullptr && c.target != nullptr) {
      const types::fieldType& s = *c.source;
      const types::fieldType& t = *c.target;
      c.compatible = types::compatibleFields(s, t);
      c.how = c.compatible ? carried::none : incompatibleConversion(s, t, table.Name, name, config);
      c.dependencyRefused = (s.pgType || t.pgType) && !types::compatiblePGDependency(s, t);
      c.unverifiedFloats = s.kind == ValueKind::oceanCollection && s.oceanCollection &&
                           s.oceanCollection->needsExactFloat() && !s.oceanExactFloat;
      c.duplicateMembers =
          s.kind == ValueKind::json && t.kind == ValueKind::json && exactTextJSON(s) && !exactTextJSON(t);
      c.bitArray = types::kingbaseCompatibilityBitArray(s);
    }
    sourceColumns_.push_back(c);
  }
  // The slots get their final size here. writes_ holds their addresses, so resizing them later
  // would leave those pointers dangling.
  slots_.resize(sourceColumns_.size());
  scratches_.resize(sourceColumns_.size());
  writes_.reserve(sourceColumns_.size());
  emptyTextNull_ = openGaussACompatibility(config);
}

// Without a target row the cell belongs to an insert and is written once it passes. With one,
// write is set when the converted key differs from the key of the current target value.
Status RowPreparer::prepareCell(const sourceColumn& c, const RowValue& v, std::optional<std::size_t> target,
                                cellValue& slot, scratchPair& scratch, bool& write) {
  write = false;
  const std::string_view name = c.name;
  if (c.source == nullptr) return fail(messages::undeclaredSourceField(name));
  if (c.target == nullptr || c.column == nullptr) return fail(messages::targetFieldMissing(name));
  const types::fieldType& s = *c.source;
  const types::fieldType& t = *c.target;
  const domain::Column& column = *c.column;
  if (column.generated) return fail(messages::generatedTargetField(name));
  // An explicit null is refused even if the column has a default, since the default applies to an
  // omitted column and not to a null that is written.
  if (v.isNull() && (!column.nullable || column.primaryKey)) return fail(messages::targetFieldNeedsValue(name));
  // If either side is of this kind, both fields have to be compatible and the cell may hold null
  // or the one marker text.
  if (s.kind == ValueKind::pgProtectedEmpty || t.kind == ValueKind::pgProtectedEmpty) {
    if (!c.compatible) return fail(messages::protectedEmptyNeedsSameType(name));
    if (!v.isNull() && !(v.isString() && v.text == "空密态值")) return fail(messages::protectedEmptyOnly(name));
  }
  if (c.dependencyRefused) return fail(messages::dependencyNeedsReview(name));
  if (c.unverifiedFloats && !v.isNull()) {
    if (s.oceanCollection->name == "SPARSEVECTOR") return fail(messages::sparsePrecisionUnverifiable(name));
    return fail(messages::floatCollectionUnverifiable(name));
  }
  // A source such as {"a":1,"a":2} keeps both members as text, but a type that merges members
  // would lose one of them.
  if (c.duplicateMembers && v.isString() && types::duplicateJSONMember(v.text))
    return fail(messages::duplicateJSONMembers(name, column.type));
  if (c.bitArray && !v.isNull() && !(v.isString() && v.text.starts_with("kb-bit-array:")))
    return fail(messages::bitArrayUnnative(name));
  if (!v.isNull() && s.kind == ValueKind::pgSparseVector && !(v.isString() && v.text.starts_with("og-sparse:")))
    return fail(messages::sparseVectorUnnative(name));
  if (Status ref = validatePGCatalogReference(name, v, s, t, config_); !ref) return ref;
  // Each column keeps its own records: a key and an argument of the same
  // kind cell after cell keep their storage.
  types::convertedValue& converted = scratch.source;
  if (!convertValue(v, s, t, c.compatible, c.how, slot, converted))
    return fail(messages::sourceTypeIncompatible(name, types::formatTypeParts(s.parts), column.type));
  // convertValue can return the source cell untouched, so the result is read again as a target
  // value to catch what the column cannot hold. This also leaves the target-side key in converted
  // for the comparison below.
  types::valueFor(slot.value, t, converted);
  if (!converted.ok) return fail(messages::valueOutOfRange(name, column.type));
  // Under this setting the database stores empty text as null, which would change the value
  // without notice. The test uses the converted cell, not the source cell.
  if (emptyTextNull_ && t.kind == ValueKind::text && slot.value.isString() && slot.value.text.empty())
    return fail(messages::emptyTextBecomesNull(name));
  // Gives booleans one form in the images, whether the source delivered a number, a text or a
  // boolean.
  if (t.kind == ValueKind::boolean) {
    if (const auto* b = std::get_if<bool>(&converted.argument)) slot.value = RowValue{RowValue::Kind::boolean, *b, {}};
  }
  if (!target) {
    write = true;
    return {};
  }
  // Primary key cells of an update pass all the checks above but are not written.
  if (column.primaryKey) return {};
  const RowValue current = c.targetCell ? target_->at(*target, *c.targetCell) : RowValue{};
  // The same cell as the converted one converts to the same key: most
  // cells of a compare are unchanged.
  if (current.present() && t.kind != ValueKind::boolean && current == slot.value) return {};
  if (current.present()) types::valueFor(current, t, scratch.target);
  // Presence is tested first: without a current cell, scratch.target still holds the result of an
  // earlier row. A target value that cannot be read is an error, because nobody could tell whether
  // it differs.
  if (!current.present() || !scratch.target.ok) return fail(messages::targetValueUnverifiable(name));
  write = scratch.target.key != converted.key;
  return {};
}

Status RowPreparer::prepare(std::size_t row, std::optional<std::size_t> target) {
  // Clears just the positions the previous row used, so this has to run before writes_ is emptied.
  // It also cleans up after a prepare that failed halfway.
  for (const written& w : writes_) writtenAt_[w.column].reset();
  writes_.clear();
  for (std::size_t i = 0; i < sourceColumns_.size(); ++i) {
    const sourceColumn& c = sourceColumns_[i];
    const RowValue v = source_.at(row, i);
    // An absent cell is different from null: it writes nothing and leaves the column to its
    // default or its current value.
    if (!v.present() || c.skipped) continue;
    bool write = false;
    if (Status done = prepareCell(c, v, target, slots_[i], scratches_[i], write); !done) return done;
    if (!write) continue;
    // The index is taken before the push. For the second write writes_ has size 1, and the new
    // entry lands at index 1.
    writtenAt_[c.out] = writes_.size();
    writes_.push_back({c.out, &slots_[i]});
  }
  // The search for missing required values concerns inserts; an update leaves unwritten columns as
  // they are.
  if (target) return {};
  for (const domain::Column* column : required_) {
    auto out = std::lower_bound(columnNames_.begin(), columnNames_.end(), column->name) - columnNames_.begin();
    const std::size_t at = static_cast<std::size_t>(out);
    RowValue value;
    // A written value takes precedence over the projected default, as it does in addChange.
    if (writtenAt_[at]) value = writes_[*writtenAt_[at]].value->value;
    else if (defaultPositions_[at]) value = defaults_.at(0, *defaultPositions_[at]);
    if (!value.isNull()) continue;
    bool hasDefault = false;
    if (column->defaultValue) {
      // Surrounding blanks and letter case are ignored, so " Null " counts as no default. Setting
      // bit 0x20 turns an ASCII capital into its small letter.
      std::string_view d = *column->defaultValue;
      while (!d.empty() && std::isspace(static_cast<unsigned char>(d.front()))) d.remove_prefix(1);
      while (!d.empty() && std::isspace(static_cast<unsigned char>(d.back()))) d.remove_suffix(1);
      hasDefault = !(d.size() == 4 && (d[0] | 0x20) == 'n' && (d[1] | 0x20) == 'u' && (d[2] | 0x20) == 'l' &&
                     (d[3] | 0x20) == 'l');
    }
    // An ordinary column may be left to a default that could not be predicted, such as a function
    // call. A primary key may not, as its value has to be known here.
    if (hasDefault && !column->primaryKey) continue;
    return fail(messages::targetFieldNeedsValue(column->name));
  }
  return {};
}

void RowPreparer::addChange(DataChanges& changes, std::string key, ChangeStatus status,
                            std::optional<std::size_t> target) const {
  // The first change lays out all three pages in the order of columnNames_, so the index c below
  // addresses the same column in each of them.
  if (changes.after().width() == 0) {
    for (const std::string& name : columnNames_) {
      changes.before().ensureColumn(name);
      changes.after().ensureColumn(name);
      changes.write().ensureColumn(name);
    }
  }
  const std::size_t r = changes.add(std::move(key), status);
  domain::RowPage& before = changes.before();
  domain::RowPage& after = changes.after();
  domain::RowPage& write = changes.write();
  // For a target row a=1, b=2 and a write b=3, before is (1, 2), after is (1, 3) and write holds
  // b=3 alone. On insert, the projected defaults take the place of the target row and before is
  // not set.
  for (std::size_t c = 0; c < columnNames_.size(); ++c) {
    RowValue base;
    if (target) {
      if (targetPositions_[c]) base = target_->at(*target, *targetPositions_[c]);
      before.set(r, c, base);
    } else if (defaultPositions_[c]) {
      base = defaults_.at(0, *defaultPositions_[c]);
    }
    if (writtenAt_[c]) {
      const RowValue& v = writes_[*writtenAt_[c]].value->value;
      after.set(r, c, v);
      write.set(r, c, v);
    } else if (!dropped_[c]) {
      after.set(r, c, base);
    }
  }
}

}  // namespace velk::planning
