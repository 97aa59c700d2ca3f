/*
 * Turns one planned table into the ordered list of SQL statements that carry it out. BuildChanges
 * checks the scope and passes a data plan to buildDataStatements and another kind to
 * buildStructureStatements, which wraps the chosen DDL actions. For data, a new builder per row
 * change renders values as typed expressions and collects their bound arguments, so placeholder
 * numbers start again at $1 in every such statement. The list runs in the order truncation, row
 * changes, sequence catch-ups. The first value or guard that cannot be expressed ends the build
 * with an error, and no partial list is returned.
 */
#include "planning/statements.h"

#include <map>
#include <set>
#include <utility>

#include "base/codec.h"
#include "base/unicode.h"
#include "planning/local_fields.h"
#include "planning/messages.h"
#include "planning/plan_guards.h"
#include "planning/row_keys.h"
#include "planning/structure_planning.h"
#include "planning/structure_selection.h"
#include "rules/engine_sql.h"
#include "rules/pg_field_guards.h"
#include "types/catalog_reference_sql.h"
#include "types/data_columns.h"
#include "types/field_kinds.h"
#include "types/field_type.h"
#include "types/kingbase_types.h"
#include "types/opengauss_types.h"
#include "types/type_parts.h"
#include "types/value_binary.h"
#include "types/value_internal.h"
#include "types/value_numbers.h"

namespace velk::planning {
namespace {

using domain::Engine;
using domain::RowValue;
using types::ValueKind;

// Both fragments close an expression that the caller opened. With l as "a", "(CAST(" + l +
// kCollatedText gives (CAST("a" AS text) COLLATE "C"); the second fragment has one more
// parenthesis, for an inner cast or call. The "C" collation makes the comparison go by bytes,
// whatever collation the database uses.
constexpr std::string_view kCollatedText = " AS text) COLLATE \"C\")";
constexpr std::string_view kCollatedCastText = ") AS text) COLLATE \"C\")";

// Changes only the letters A to Z, so the bytes of multi-byte characters stay as they are.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The match is exact and case-sensitive against the parsed type name, and any other engine gives
// false, so callers need no engine check of their own.
bool openGaussNamed(const types::fieldType& f, std::initializer_list<std::string_view> names) {
  if (f.engine != Engine::openGauss) return false;
  for (std::string_view n : names)
    if (f.parts.name == n) return true;
  return false;
}

// Accepts a single vector without suffix or length unit; arrays of vectors go through
// denseVectorArray, because their cast needs the full array type.
bool denseVector(const types::fieldType& f) {
  return f.engine == Engine::openGauss && f.parts.dimensions == 0 && f.parts.suffix.empty() &&
         f.parts.lengthUnit.empty() && f.parts.name == "PG_CATALOG.VECTOR" && types::openGaussDenseVector(f.parts);
}

bool denseVectorArray(const types::fieldType& f) {
  if (f.engine != Engine::openGauss || f.parts.dimensions < 1 || f.parts.dimensions > 6) return false;
  // The element is checked as a single value, so the dimensions are cleared on a copy and the
  // field itself keeps them.
  types::typeParts element = f.parts;
  element.dimensions = 0;
  return element.name == "PG_CATALOG.VECTOR" && types::openGaussDenseVector(element) != nullptr;
}

// PostgreSQL-family types read as their own text that have no equality
// operator (point, polygon, xml), or whose "=" is not equality: box and
// circle compare areas, path the number of points, line and lseg allow for
// rounding. An array of them cannot be compared either. Their text forms
// are compared instead, which is exactly the value the plan read.
bool comparedAsText(const types::fieldType& f) {
  if (f.engine == Engine::oceanBase || (f.kind != ValueKind::nativeText && f.kind != ValueKind::array)) return false;
  std::string_view name = f.parts.name;
  // The prefix is 11 characters long, so PG_CATALOG.BOX and BOX both reach the list as BOX.
  if (name.starts_with("PG_CATALOG.")) name.remove_prefix(11);
  for (std::string_view n : {"BOX", "CIRCLE", "LINE", "LSEG", "PATH", "POINT", "POLYGON", "XML"})
    if (name == n) return true;
  return false;
}

// One statement being built.
class builder {
 public:
  // The builder keeps references to both maps, so they must outlive it. It serves one statement:
  // args and the placeholder numbers grow with each value and are not reset.
  builder(bool preview, Engine engine, const std::map<std::string, std::string, std::less<>>& manual,
          const FieldMap& fields)
      : preview_(preview), engine_(engine), manual_(manual), fields_(fields) {}

  // Bound values in placeholder order: args[0] belongs to $1 or to the first "?". Literals shown
  // in a preview add nothing here.
  std::vector<types::BindArgument> args;

  // Renders one non-guard value, or the right side of a guard, and binds it as a side effect.
  // Calls must therefore follow the order in which the results appear in the SQL text.
  Result<std::string> valueExpression(std::string_view column, const RowValue& value) {
    // A column marked as manual fails only when a value for it is rendered, so a change that
    // leaves the column alone still builds.
    if (auto issue = manual_.find(column); issue != manual_.end()) return fail(issue->second);
    auto found = fields_.find(column);
    if (found == fields_.end() || !rules::validIdentifier(column)) return fail(messages::fieldNotInTarget(column));
    const types::fieldType& field = found->second;
    types::valueFor(value, field, scratch_);
    if (!scratch_.ok) return fail(messages::valueUnfitForField(column));
    // scratch_ is one conversion result shared by the values of the statement. Its argument is
    // moved out here, so it must not be read again before the next conversion.
    return expression(column, field, std::move(scratch_.argument));
  }

  // Builds the guard "column = value it had in the plan". A null must be handled by the caller
  // with IS NULL, as "= NULL" is not true for any row. The blocks below wrap l and r step by step,
  // and both sides must end in the same form, or an unchanged row would no longer match.
  Result<std::string> comparison(std::string_view column, const RowValue& before) {
    const std::string q = domain::quoteIdentifier(engine_, column);
    auto found = fields_.find(column);
    if (found != fields_.end() && found->second.kind == ValueKind::pgProtectedEmpty) {
      if (auto issue = manual_.find(column); issue != manual_.end()) return fail(issue->second);
      // The old value is converted only to prove that it fits the field. The guard tests the
      // stored size instead, so no argument is bound for it.
      if (!types::valueFor(before, found->second).ok) return fail(messages::protectedOriginalUnverifiable(column));
      return "pg_catalog.pg_column_size(" + q + ") = 1";
    }
    auto right = valueExpression(column, before);
    if (!right) return right;
    // valueExpression fails for a column that is not in the map, so found can be dereferenced from
    // here on.
    const types::fieldType& f = found->second;
    std::string l = q;
    std::string r = std::move(*right);
    const std::string name = f.parts.name;
    if (types::kingbaseCompatibilityBitArray(f) || denseVectorArray(f) ||
        (f.engine == Engine::openGauss && f.kind == ValueKind::pgSparseVector && f.parts.dimensions > 0)) {
      // array_send begins with the number of dimensions in bytes 0 to 3 and the null flag in bytes
      // 4 to 7, high byte first. Setting byte 7 to 0 on both sides clears that flag, so arrays
      // with equal elements match even when only one carries it. Null elements still differ from
      // others, since they are sent with a length of -1.
      l = "pg_catalog.set_byte(pg_catalog.array_send(" + l + "), 7, 0)";
      r = "pg_catalog.set_byte(pg_catalog.array_send(" + r + "), 7, 0)";
    } else if (f.kind == ValueKind::pgSparseVector) {
      l = "pg_catalog.sparsevec_send(" + l + ")";
      r = "pg_catalog.sparsevec_send(" + r + ")";
    } else if (f.kingbaseNative && f.kind != ValueKind::binary) {
      auto t = rules::safeTypeSQL(types::formatTypeParts(f.parts), engine_);
      if (!t) return fail(messages::kingbaseCatalogTypeStale(column));
      l = "(CAST(" + l + std::string(kCollatedText);
      // The bound value is cast to the column's type before it becomes text, so the server writes
      // both sides in the same spelling. For $2 and a type T this gives (CAST(CAST($2 AS T) AS
      // text) COLLATE "C").
      r = "(CAST(CAST(" + r + " AS " + *t + std::string(kCollatedCastText);
    }
    if (openGaussNamed(f, {"ANYTYPE", "ANYDATA", "ANYDATASET"})) {
      l = "(CAST(" + l + std::string(kCollatedText);
      r = "(CAST(" + r + std::string(kCollatedText);
    }
    if (openGaussNamed(f, {"SMGR"})) {
      // The extra parenthesis in kCollatedCastText closes the smgrout call here, not a cast. The
      // bound side is the text form already and needs no output function.
      l = "(CAST(pg_catalog.smgrout(" + l + std::string(kCollatedCastText);
      r = "(CAST(" + r + std::string(kCollatedText);
    }
    if (openGaussNamed(f, {"HLL", "DB4AI.SNAPSHOT_NAME"}) ||
        (f.parts.dimensions > 0 && types::valuecodec::nullElementCatalogType(name, f.engine))) {
      auto t = rules::safeTypeSQL(types::formatTypeParts(f.parts), f.engine);
      if (!t) return fail(messages::catalogTypeStale(column));
      l = "(CAST(" + l + std::string(kCollatedText);
      r = "(CAST(CAST(" + r + " AS " + *t + std::string(kCollatedCastText);
    }
    if (openGaussNamed(f, {"UNKNOWN", "UNDEFINED"})) {
      // The function name comes from the type name: UNKNOWN gives pg_catalog.unknownsend, the
      // counterpart of the unknownin call that expression() writes for the same type.
      const std::string fn = "pg_catalog." + lower(name) + "send";
      l = fn + "(" + l + ")";
      r = fn + "(" + r + ")";
    }
    // PostgreSQL's json type has no equality operator, so the texts are compared. It keeps its
    // input as written, which means that {"a":1} and {"a": 1} count as different.
    if ((name == "JSON" || name == "PG_CATALOG.JSON" || name == "SYS.JSON") && engine_ != Engine::oceanBase) {
      std::string text = name;
      // One pair of brackets per dimension: a field with two dimensions is cast to JSON[][].
      for (int i = 0; i < f.parts.dimensions; ++i) text += "[]";
      auto j = rules::safeTypeSQL(text, engine_);
      if (!j) return fail(messages::jsonCatalogTypeStale(column));
      l = "CAST(" + l + " AS TEXT)";
      r = "CAST(CAST(" + r + " AS " + *j + ") AS TEXT)";
    }
    if (comparedAsText(f)) {
      l = "(CAST(" + l + std::string(kCollatedText);
      if (f.parts.dimensions == 0) {
        r = "(CAST(" + r + std::string(kCollatedText);
      } else {
        // The array text bound may be spelled otherwise than the server
        // writes it (box arrays are delimited by ";").
        auto t = rules::safeTypeSQL(types::formatTypeParts(f.parts), f.engine);
        if (!t) return fail(messages::catalogTypeStale(column));
        r = "(CAST(CAST(" + r + " AS " + *t + std::string(kCollatedCastText);
      }
    }
    if (f.kind == ValueKind::spatial) {
      // Compares the bytes of the two geometries instead of asking the server whether their shapes
      // are equal.
      l = "HEX(" + l + ")";
      r = "HEX(" + r + ")";
    }
    if (f.kind == ValueKind::oceanBitmap) {
      // BINARY binds tighter than "=", so the member lists are compared byte by byte and not by a
      // collation.
      l = "BINARY rb_to_string(" + l + ")";
      r = "BINARY rb_to_string(" + r + ")";
    }
    return l + " = " + r;
  }

 private:
  // Outside the preview the argument is appended first and then counted, so the first call returns
  // $1. OceanBase's "?" carries no number and is matched by position alone, which makes the order
  // of calls part of the result.
  std::string placeholder(types::BindArgument argument) {
    if (preview_) return previewValue(argument, engine_);
    args.push_back(std::move(argument));
    if (engine_ == Engine::oceanBase) return "?";
    return "$" + std::to_string(args.size());
  }

  // A native binary parameter: no literal in the preview.
  std::string binaryParameter(types::BindArgument argument, const std::string& type, std::string_view comment) {
    if (!preview_) return "CAST(" + placeholder(std::move(argument)) + " AS " + type + ")";
    // The preview shows a numbered marker where a literal is not possible. binaries_ counts just
    // these markers, so the first one is $1 even after several literals, and the empty argument
    // added to args keeps one entry for each.
    args.emplace_back();
    return "CAST($" + std::to_string(++binaries_) + " AS " + type + ") /* " + std::string(comment) + " */";
  }

  // Looks at the kind of argument first and at the field type after that; what matches neither
  // becomes a plain placeholder, whose type the server derives from the context.
  Result<std::string> expression(std::string_view column, const types::fieldType& field, types::BindArgument argument) {
    if (auto* spatial = std::get_if<types::oceanSpatialArgument>(&argument)) {
      // The WKB is bound in a statement of its own because C++ does not fix the order in which the
      // operands of + are evaluated. Inside one expression the SRID could be bound first, and the
      // two "?" would receive each other's values.
      std::string wkb = placeholder(types::Bytes{spatial->wkb});
      return "ST_GeomFromWKB(" + wkb + ", " + placeholder(static_cast<std::int64_t>(spatial->srid)) + ")";
    }
    if (auto* bitmap = std::get_if<types::oceanBitmapArgument>(&argument)) {
      // An empty bitmap has no member text to parse, so it is built by a call without an argument.
      if (bitmap->members.empty()) return std::string("rb_build_empty()");
      return "rb_from_string(" + placeholder(bitmap->members) + ")";
    }
    // The digits stand in the SQL text itself, as in B'101', so this form uses up no placeholder
    // number.
    if (auto* bits = std::get_if<types::kingbaseBitLiteral>(&argument)) return "B'" + bits->digits + "'";
    if (auto* array = std::get_if<types::kingbaseBitArrayArgument>(&argument)) {
      auto t = rules::safeTypeSQL(types::formatTypeParts(field.parts), engine_);
      if (!t) return fail(messages::kingbaseBitArrayTypeStale(column));
      return binaryParameter(types::Bytes{array->bytes}, *t, messages::kingbaseBinaryParameter);
    }
    if (std::holds_alternative<types::openGaussSparseArgument>(argument)) {
      auto t = rules::safeTypeSQL(types::formatTypeParts(field.parts), engine_);
      if (!t) return fail(messages::sparseVectorTypeInvalid(column));
      // The writer sends it in the binary parameter format.
      return binaryParameter(std::move(argument), *t, messages::openGaussBinaryParameter);
    }
    if (auto* blob = std::get_if<types::kingbaseBlobArgument>(&argument))
      return "CAST(" + placeholder(types::Bytes{blob->bytes}) + " AS pg_catalog.bytea)";
    // The value goes through int4 because that cast takes the number as a character code: 65
    // becomes A. Text "65" cast directly would give the character 6. The quotes matter too, since
    // CHAR without them is a different type.
    if (auto* c = std::get_if<types::pgCharArgument>(&argument))
      return "CAST(CAST(" + placeholder(c->value) + " AS pg_catalog.int4) AS pg_catalog.\"char\")";
    // The array text holds codes as well: {65,66} is read as int4[] and then cast element by
    // element to A and B.
    if (auto* c = std::get_if<types::pgCharArrayArgument>(&argument))
      return "CAST(CAST(" + placeholder(c->text) + " AS pg_catalog.int4[]) AS pg_catalog.\"char\"[])";
    if (openGaussNamed(field, {"UNKNOWN", "UNDEFINED"}))
      return "pg_catalog." + lower(field.parts.name) + "in(CAST(" + placeholder(std::move(argument)) +
             " AS pg_catalog.cstring))";
    if (denseVector(field)) {
      std::string type = "pg_catalog.vector";
      // The declared size is part of the cast, so parameters of 3 give pg_catalog.vector(3).
      if (!field.parts.parameters.empty()) type += "(" + field.parts.parameters + ")";
      return "CAST(" + placeholder(std::move(argument)) + " AS " + type + ")";
    }
    if (field.kind == ValueKind::pgProtectedEmpty)
      return "CAST(" + placeholder(std::move(argument)) + " AS " + lower(field.parts.name) + ")";
    if (denseVectorArray(field)) {
      // A vector array type without an accepted form is refused rather than
      // cast to nothing.
      auto t = rules::safeTypeSQL(types::formatTypeParts(field.parts), engine_);
      if (!t) return fail(messages::valueUnfitForField(column));
      return "CAST(" + placeholder(std::move(argument)) + " AS " + *t + ")";
    }
    if (field.kind == ValueKind::pgCatalogReference) {
      const std::string_view kind = types::pgCatalogReferenceType(field.parts);
      // Only these two reference types need the explicit cast, with one pair of brackets per
      // dimension; the others go on to the plain placeholder.
      if (kind == "regrole" || kind == "aclitem") {
        std::string type = "pg_catalog." + std::string(kind);
        for (int i = 0; i < field.parts.dimensions; ++i) type += "[]";
        return "CAST(" + placeholder(std::move(argument)) + " AS " + type + ")";
      }
    }
    return placeholder(std::move(argument));
  }

  bool preview_;
  Engine engine_;
  // Column name to the reason why it cannot be written automatically; valueExpression and
  // comparison return that reason as their error.
  const std::map<std::string, std::string, std::less<>>& manual_;
  const FieldMap& fields_;
  types::convertedValue scratch_;
  int binaries_ = 0;
};

// OceanBase sets an "ON UPDATE CURRENT_TIMESTAMP" column on every UPDATE
// that leaves it out, so that no read-back could match the plan: such a
// column is assigned the value the plan leaves it with, which the server
// then keeps.
Status keepOnUpdateColumns(builder& b, Engine engine, const domain::DbTable& target, const DataChanges& changes,
                           std::size_t row, std::string& set) {
  if (engine != Engine::oceanBase) return {};
  for (const domain::Column& column : target.columns) {
    // A column that the change itself writes is already in the SET list and must not be assigned
    // twice.
    if (!column.onUpdateTimestamp || changes.write().find(row, column.name).present()) continue;
    const RowValue planned = changes.after().find(row, column.name);
    if (!planned.present()) continue;
    auto expr = b.valueExpression(column.name, planned);
    if (!expr) return fail(std::move(expr.error()));
    // The leading comma relies on set holding an assignment already. The caller makes sure of that
    // by refusing an update without a written value.
    set += ", " + domain::quoteIdentifier(engine, column.name) + " = " + *expr;
  }
  return {};
}

// Whether the column's default draws from a sequence: serial columns and
// identities given BY DEFAULT.
bool sequenceDefault(const domain::Column& column) {
  if (column.identity == "by_default") return true;
  if (!column.defaultValue) return false;
  // Trimming and lowering come first, so " PG_CATALOG.NextVal('s')" is recognised as well as
  // "nextval('s')".
  std::string text = toLowerASCII(trimSpace(*column.defaultValue));
  std::string_view d = text;
  if (d.starts_with("pg_catalog.")) d.remove_prefix(std::string_view("pg_catalog.").size());
  return d.starts_with("nextval(");
}

// Explicit values written into a column whose sequence it owns leave the
// sequence behind, and the application's next insert would take a value
// already there. These statements move each such sequence past the largest
// value in the table and never back: nextval gives the position it had,
// setval without is_called makes the next value the greater of the two.
// A sequence that the column does not own is left alone.
std::vector<Statement> ownedSequenceCatchUps(const PlanTable& table, const DataChanges& changes, const FieldMap& fields,
                                             const std::string& name, Engine engine) {
  std::vector<Statement> out;
  if (engine == Engine::oceanBase) return out;
  const domain::RowPage& write = changes.write();
  for (const domain::Column& column : table.Target->columns) {
    if (column.generated || !sequenceDefault(column)) continue;
    auto field = fields.find(column.name);
    // The statement adds 1 to the largest value as an int8, so only single integer columns
    // qualify.
    if (field == fields.end() || field->second.kind != ValueKind::integer || field->second.parts.dimensions > 0)
      continue;
    const std::optional<std::size_t> at = write.columnIndex(column.name);
    bool written = false;
    // One value that is not null is enough, from an insert or an update. When the write page lacks
    // the column, at is empty and the loop does not run.
    for (std::size_t i = 0; at && i < changes.size() && !written; ++i) written = !write.at(i, *at).isNull();
    if (!written) continue;
    const std::string quoted = domain::quoteIdentifier(engine, column.name);
    Statement s;
    // With a largest value of 40 and nextval giving 12, the sequence is set to 41; with nextval
    // giving 50 it is set to 50. As is_called is false, the next insert gets exactly that number
    // and none is skipped. pg_get_serial_sequence parses its first argument as an identifier but
    // takes the second literally, hence the qualified table name and the bare column name. A
    // column without an owned sequence gives NULL, and setval then does nothing.
    s.SQL =
        "SELECT pg_catalog.setval(q.s, GREATEST(q.m + 1, pg_catalog.nextval(q.s)), false) FROM (SELECT CAST("
        "pg_catalog.pg_get_serial_sequence(" +
        rules::quoteLiteral(name, engine) + ", " + rules::quoteLiteral(column.name, engine) +
        ") AS pg_catalog.regclass) AS s, (SELECT CAST(max(" + quoted + ") AS pg_catalog.int8) FROM " + name +
        ") AS m) q";
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// Tests the alternatives one by one and writes the matching literal. A single byte of value 16
// becomes X'10' on OceanBase and decode('10', 'hex') on the other engines.
std::string previewValue(const types::BindArgument& value, Engine engine) {
  if (std::holds_alternative<std::monostate>(value)) return "NULL";
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "TRUE" : "FALSE";
  if (const auto* bytes = std::get_if<types::Bytes>(&value)) {
    if (engine == Engine::oceanBase) return "X'" + hexEncode(bytes->data) + "'";
    return "decode('" + hexEncode(bytes->data) + "', 'hex')";
  }
  if (const auto* text = std::get_if<std::string>(&value)) return rules::quoteLiteral(*text, engine);
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&value)) return std::to_string(*u);
  if (const auto* d = std::get_if<double>(&value)) return types::floatText(*d, 64);
  if (const auto* c = std::get_if<types::pgCharArgument>(&value)) return std::to_string(c->value);
  if (const auto* c = std::get_if<types::pgCharArrayArgument>(&value)) return rules::quoteLiteral(c->text, engine);
  if (const auto* m = std::get_if<types::oceanBitmapArgument>(&value)) return rules::quoteLiteral(m->members, engine);
  // The remaining kinds have no literal form. The builder unwraps spatial and blob values, writes
  // bit digits inline and sends the binary parameters through binaryParameter, so its values do
  // not end here.
  return "NULL";
}

// The checks on the whole table come first, then the statements are built row by row. With preview
// set, the same path runs and just the rendering of the values differs.
Result<std::vector<Statement>> buildDataStatements(bool preview, const PlanTable& table, const PlanConfig& config) {
  if (!table.Target || table.Target->kind != "table" || table.Target->name != table.Name || !table.Source.rows)
    return fail(std::string(messages::targetNotReady));
  if (Status guard = checkPGProtectedPlan(table, config); !guard) return fail(std::move(guard.error()));
  auto preserved = preservedLocalFieldsForExecution(table, config);
  if (!preserved) return fail(std::move(preserved.error()));
  const Engine engine = config.TargetEngine;
  // The preserved fields are exceptions to the check of the source columns, so they have to be
  // worked out before it.
  if (Status issue = rules::manualDataSourceIssueExcept(table.Source.columns, config.SourceEngine, &*preserved); !issue)
    return fail(std::move(issue.error()));
  const bool truncate = table.WriteMode == domain::WriteMode::truncateInsert;
  std::map<std::string, std::string, std::less<>> manual;
  for (const domain::Column& column : table.Target->columns) {
    Status issue = rules::pgManualColumnIssue(engine, messages::sideTarget, column);
    if (issue) continue;
    // A truncating write fails for a manual column even if no change writes it. Otherwise the
    // reason is only stored, and the build fails later if a change needs the column.
    if (truncate) return fail(Error::wrapped(messages::cannotTruncate(issue.error().message()), issue.error()));
    manual.try_emplace(column.name, issue.error().message());
  }
  const FieldMap fields = types::dataColumns(table.Target->columns, engine, config.TargetMode);
  // With preserved fields, the changes returned by the validation replace those in the plan. The
  // optional lives to the end of the function because changes, write and before refer into it.
  std::optional<DataChanges> revalidated;
  if (!preserved->empty()) {
    auto checked = validatePreservedChanges(fields, table);
    if (!checked) return fail(std::move(checked.error()));
    revalidated = std::move(*checked);
  }
  const DataChanges& changes = revalidated ? *revalidated : table.Data;
  const std::vector<std::string> key = primaryColumnNames(*table.Target);
  const std::string name = rules::qualify(table.Name, config);

  std::vector<Statement> statements;
  statements.reserve(changes.size() + 1);
  if (truncate) {
    Statement s;
    s.SQL = "TRUNCATE TABLE " + name;
    // CONTINUE IDENTITY leaves the sequences at their position, and RESTRICT makes the server
    // refuse when another table refers to this one. On OceanBase TRUNCATE commits implicitly, so
    // the statement is marked as running outside the transaction.
    if (engine != Engine::oceanBase) s.SQL += " CONTINUE IDENTITY RESTRICT";
    s.NonTransactional = engine == Engine::oceanBase;
    statements.push_back(std::move(s));
  }
  const domain::RowPage& write = changes.write();
  const domain::RowPage& before = changes.before();
  std::string sql;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // A new builder for each change keeps the arguments of one statement apart from the next and
    // restarts the numbering.
    builder b(preview, engine, manual, fields);
    sql.clear();
    const ChangeStatus status = changes.status(i);
    if (status == ChangeStatus::insert) {
      std::string names;
      std::string values;
      for (std::size_t c = 0; c < write.width(); ++c) {
        const RowValue v = write.at(i, c);
        // An absent value leaves the column out, so the server's default applies; a null that is
        // present is written as an explicit value.
        if (!v.present()) continue;
        auto expr = b.valueExpression(write.columns()[c], v);
        if (!expr) return fail(std::move(expr.error()));
        if (!names.empty()) {
          names += ", ";
          values += ", ";
        }
        names += domain::quoteIdentifier(engine, write.columns()[c]);
        values += *expr;
      }
      // A row without any present value must still be inserted, and the engines spell an insert
      // made of defaults alone differently.
      if (!names.empty()) sql = "INSERT INTO " + name + " (" + names + ") VALUES (" + values + ")";
      else if (engine == Engine::oceanBase) sql = "INSERT INTO " + name + " () VALUES ()";
      else sql = "INSERT INTO " + name + " DEFAULT VALUES";
    } else if (status == ChangeStatus::update) {
      bool hasWrite = false;
      bool hasBefore = false;
      for (std::size_t c = 0; c < write.width(); ++c) hasWrite = hasWrite || write.at(i, c).present();
      for (std::size_t c = 0; c < before.width(); ++c) hasBefore = hasBefore || before.at(i, c).present();
      // An update needs a key to find its row, a new value for SET and old values for the guard.
      // Without a written value the SET list would be empty.
      if (table.WriteMode != domain::WriteMode::upsert || key.empty() || !hasWrite || !hasBefore)
        return fail(std::string(messages::updateStepIncomplete));
      std::string set;
      // SET is rendered before WHERE, so its arguments come first. A change of a on a row with the
      // key id gives UPDATE t SET "a" = $1 WHERE "id" = $2 AND "a" = $3.
      for (std::size_t c = 0; c < write.width(); ++c) {
        const RowValue v = write.at(i, c);
        if (!v.present()) continue;
        auto expr = b.valueExpression(write.columns()[c], v);
        if (!expr) return fail(std::move(expr.error()));
        if (!set.empty()) set += ", ";
        set += domain::quoteIdentifier(engine, write.columns()[c]) + " = " + *expr;
      }
      if (Status kept = keepOnUpdateColumns(b, engine, *table.Target, changes, i, set); !kept)
        return fail(std::move(kept.error()));
      std::string where;
      auto condition = [&](const std::string& column) -> Status {
        const RowValue old = before.find(i, column);
        // A missing old value stops the build; leaving the condition out would let the update
        // overwrite a value that the plan had not seen.
        if (!old.present()) return fail(messages::targetOriginalMissing(column));
        if (!where.empty()) where += " AND ";
        if (old.isNull()) {
          where += domain::quoteIdentifier(engine, column) + " IS NULL";
          return {};
        }
        auto compared = b.comparison(column, old);
        if (!compared) return fail(std::move(compared.error()));
        where += *compared;
        return {};
      };
      // The key picks the row, and the old values of the written columns confirm that it is still
      // as planned. If one of them has changed, the statement affects no row and misses the
      // expected count of 1.
      for (const std::string& column : key)
        if (Status done = condition(column); !done) return fail(std::move(done.error()));
      for (std::size_t c = 0; c < write.width(); ++c) {
        if (!write.at(i, c).present()) continue;
        if (Status done = condition(write.columns()[c]); !done) return fail(std::move(done.error()));
      }
      sql = "UPDATE " + name + " SET " + set + " WHERE " + where;
    } else {
      return fail(std::string(messages::unknownDataChange));
    }
    Statement s;
    s.SQL = sql;
    s.Args = std::move(b.args);
    s.ExpectAffected = 1;
    statements.push_back(std::move(s));
  }
  // The catch-ups read the largest value in the table, so they have to follow the row changes.
  for (Statement& s : ownedSequenceCatchUps(table, changes, fields, name, engine)) statements.push_back(std::move(s));
  return statements;
}

// Statements keep the order of the selected actions and carry neither arguments nor an expected
// row count.
Result<std::vector<Statement>> buildStructureStatements(const PlanTable& table, const PlanConfig& config) {
  auto actions = SelectedStructureActions(table, config);
  if (!actions) return std::unexpected(std::move(actions.error()));
  // OceanBase commits DDL implicitly, so it never runs inside the write's transaction.
  const bool ocean = config.TargetEngine == Engine::oceanBase;
  std::vector<Statement> statements;
  statements.reserve(actions->size());
  for (StructureAction& action : *actions) {
    Statement s;
    s.SQL = std::move(action.SQL);
    s.NonTransactional = ocean;
    statements.push_back(std::move(s));
  }
  return statements;
}

Result<std::vector<Statement>> BuildChanges(const PlanTable& table, const PlanConfig& config) {
  // The table and schema names become part of the SQL text, so they must be valid identifiers
  // before anything is built.
  if (table.Name != table.Source.name || !rules::validIdentifier(table.Name) ||
      !rules::validIdentifier(config.TargetSchema) || !domain::knownEngine(config.TargetEngine))
    return fail(std::string(messages::scopeInvalid));
  if (Status guard = checkOpenGaussSparsePlan(table, config); !guard) return fail(std::move(guard.error()));
  if (config.Kind == domain::SyncKind::data) {
    // One open data issue blocks the whole table. All of them are joined into a single error, so
    // the caller sees the full list at once.
    if (!table.DataIssues.empty()) {
      std::string text;
      for (const std::string& issue : table.DataIssues) {
        if (!text.empty()) text += messages::issueSeparator;
        text += issue;
      }
      return fail(std::move(text));
    }
    return buildDataStatements(false, table, config);
  }
  return buildStructureStatements(table, config);
}

}  // namespace velk::planning
