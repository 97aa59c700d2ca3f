// The plan model that the whole planner and the workflows share: the plan
// settings, one plan table per selected source table, its structure actions
// and row changes, and the issues that need manual handling.
//
// These records are the plan file's and the web client's JSON: member order,
// keys and omission rules are fixed. The lists that MakePlan creates empty
// are written [] and never null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/named_enum.h"
#include "base/record.h"
#include "domain/records.h"
#include "domain/row_page.h"
#include "planning/plan_config.h"
#include "rules/column_conversion.h"

namespace velk::planning {

using rules::DecimalPrecisionIssue;

// One planned DDL step.
struct StructureAction {
  std::string Label;
  std::string SQL;  // exactly one statement, ending with ";"
  std::string Column;
  std::string SequenceColumn;
  std::string Change;  // "add", "modify", "drop" or ""
  bool Optional = false;
  std::string Index;
  std::vector<std::string> RequiresColumns;
  std::int64_t CharacterLimit = 0;
  bool ByteLimit = false;
};
BOOST_DESCRIBE_STRUCT(StructureAction, (),
                      (Label, SQL, Column, SequenceColumn, Change, Optional, Index, RequiresColumns, CharacterLimit,
                       ByteLimit))

// A source column of a common rule type without a usable conversion.
struct TypeConversionIssue {
  std::string Table;
  std::string Column;
  std::string SourceType;
  domain::Engine TargetEngine = domain::Engine::other;
  std::string Reason;
};
BOOST_DESCRIBE_STRUCT(TypeConversionIssue, (), (Table, Column, SourceType, TargetEngine, Reason))

// What a planned row change does; `other` is a text this version does not
// know (or none), which no statement is built for.
enum class ChangeStatus : std::uint8_t { other, insert, update };

// The planned row changes of one table, in execution order. Each change has
// a key, a status and three row images, kept in pages rather than one map
// per change: change i is row i of `before` (every cell absent for an
// insert), `after` and `write`.
//
// Its JSON form is a list of {"key", "status", "before", "after", "write"},
// "before" left out when it holds no value.
class DataChanges {
 public:
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }

  // A new change with empty row images; its index.
  std::size_t add(std::string key, ChangeStatus status);

  const std::string& key(std::size_t change) const { return keys_[change]; }
  ChangeStatus status(std::size_t change) const { return statuses_[change]; }
  domain::RowPage& before() { return before_; }
  domain::RowPage& after() { return after_; }
  domain::RowPage& write() { return write_; }
  const domain::RowPage& before() const { return before_; }
  const domain::RowPage& after() const { return after_; }
  const domain::RowPage& write() const { return write_; }

  void appendJSON(std::string& out) const;
  // Reads the JSON form; null reads as no changes.
  static bool readJSON(json::Value&& value, DataChanges& out, const char*& reason, std::size_t& index);

  friend bool operator==(const DataChanges&, const DataChanges&) = default;

 private:
  std::vector<std::string> keys_;
  std::vector<ChangeStatus> statuses_;
  domain::RowPage before_;
  domain::RowPage after_;
  domain::RowPage write_;
};

// One table of a plan.
struct PlanTable {
  std::string Name;
  domain::SnapshotTable Source;
  std::optional<domain::DbTable> Target;
  domain::DbTable Desired;
  std::vector<StructureAction> Structure;
  DataChanges Data;
  std::vector<std::string> StructureIssues;
  std::map<std::string, std::string> StructureFieldIssues;
  std::vector<DecimalPrecisionIssue> PrecisionIssues;
  std::vector<TypeConversionIssue> TypeConversionIssues;
  std::vector<std::string> DataIssues;
  bool RequiredStructure = false;
  std::vector<std::string> DataSQL;
  Decoded<domain::WriteMode> WriteMode;
  bool NonTransactional = false;
  std::vector<std::string> PreservableFields;
  std::vector<std::string> PreservedFields;
  std::int64_t UnmatchedSourceRows = 0;

  // Whether a column of the desired or the target table is encrypted.
  bool UsesPGProtectedStorage() const;
  // Whether a source, desired or target column is an openGauss sparse vector.
  bool UsesOpenGaussSparseStorage() const;
  // Whether the table is created with KingbaseES owned sequences, so that
  // the write reads it back before it commits.
  bool UsesNewOwnedSequences(const PlanConfig& config) const;
};
BOOST_DESCRIBE_STRUCT(PlanTable, (),
                      (Name, Source, Target, Desired, Structure, Data, StructureIssues, StructureFieldIssues,
                       PrecisionIssues, TypeConversionIssues, DataIssues, RequiredStructure, DataSQL, WriteMode,
                       NonTransactional, PreservableFields, PreservedFields, UnmatchedSourceRows))

// Sets the column's field issue; a later text replaces an earlier one.
void addStructureFieldIssue(PlanTable& table, const std::string& column, std::string text);

}  // namespace velk::planning

template <>
struct velk::NamedEnum<velk::planning::ChangeStatus> {
  using E = velk::planning::ChangeStatus;
  static constexpr std::pair<E, std::string_view> names[] = {{E::insert, "insert"}, {E::update, "update"}};
  static constexpr E unknown = E::other;
};

template <>
struct velk::json::RecordRules<velk::planning::StructureAction> {
  static constexpr bool lowerFirstLetter = true;
  static constexpr MemberRule rules[] = {
      {"SQL", Omit::never, "sql"},          {"Column", Omit::whenEmpty},         {"SequenceColumn", Omit::whenEmpty},
      {"Change", Omit::whenEmpty},          {"Optional", Omit::whenEmpty},       {"Index", Omit::whenEmpty},
      {"RequiresColumns", Omit::whenEmpty}, {"CharacterLimit", Omit::whenEmpty}, {"ByteLimit", Omit::whenEmpty},
  };
};

template <>
struct velk::json::RecordRules<velk::planning::TypeConversionIssue> {
  static constexpr bool lowerFirstLetter = true;
};

template <>
struct velk::json::RecordRules<velk::planning::PlanTable> {
  static constexpr bool lowerFirstLetter = true;
  static constexpr MemberRule rules[] = {
      {"Target", Omit::whenNone},
      {"StructureFieldIssues", Omit::whenEmpty},
      {"PrecisionIssues", Omit::whenEmpty, "decimalPrecisionIssues"},
      {"TypeConversionIssues", Omit::whenEmpty},
      {"DataSQL", Omit::never, "dataSql"},
      {"WriteMode", Omit::whenEmpty},
      {"NonTransactional", Omit::whenEmpty},
      {"PreservableFields", Omit::whenEmpty},
      {"PreservedFields", Omit::whenEmpty},
      {"UnmatchedSourceRows", Omit::whenEmpty},
  };
};

template <>
struct velk::json::JSONForm<velk::planning::DataChanges> {
  static void write(std::string& out, const velk::planning::DataChanges& changes) { changes.appendJSON(out); }
  static bool read(Value&& value, velk::planning::DataChanges& out, detail::DecodeState& st) {
    std::size_t index = static_cast<std::size_t>(-1);
    const char* reason = nullptr;
    if (velk::planning::DataChanges::readJSON(std::move(value), out, reason, index)) return true;
    st.reason = reason;
    if (index != static_cast<std::size_t>(-1)) detail::prependIndex(st.path, index);
    return false;
  }
  static bool empty(const velk::planning::DataChanges& changes) { return changes.empty(); }
};
