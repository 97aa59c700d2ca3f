// What a compare reads of the target, decided from the request and the
// source alone: the compare workflow reads what these answers ask for and
// leaves every other choice to the planner.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/engine.h"
#include "domain/records.h"

namespace velk::planning {

using CompareNames = std::set<std::string, std::less<>>;

// The write mode the request chose for the table; none for the default.
domain::WriteMode compareWriteMode(const std::map<std::string, Decoded<domain::WriteMode>>& writeModes,
                                   std::string_view table);

// Local fields may be preserved only on a table that a data compare selected
// and writes by key (upsert, or the default).
bool localFieldsPreservable(bool data, bool selected, domain::WriteMode writeMode);

// The selected tables the target has: a data compare reads them, rows and
// all, while the source is still being read.
std::vector<std::string> earlyTargetReads(const CompareNames& selection, const CompareNames& present);

// What the compare reads of one target table.
struct CompareTargetRead {
  // The structure without the rows: a structure compare, a table whose data
  // is left to the user, or one that is emptied before it is written.
  bool structureOnly = false;
  // A data compare plans such a table without target rows (absent, not
  // empty).
  bool withoutRows = false;
  // Whether a foreign key of another table refers to it: rows the compare
  // does not see may still be referenced.
  bool incomingForeignKeys = false;
  // Whether its local fields can be preserved (the rows are read again when
  // the user asked for that and the target allows it).
  bool localFields = false;

  friend bool operator==(const CompareTargetRead&, const CompareTargetRead&) = default;
};

// For a table of the source snapshot, in a data compare or a structure one.
CompareTargetRead compareTargetRead(bool data, const domain::SnapshotTable& table, domain::Engine sourceEngine,
                                    domain::WriteMode writeMode);

// Catalog references in data are previewed on the target only between
// openGauss or KingbaseES scopes of the same engine and mode.
bool previewsCatalogReferences(bool data, domain::Engine sourceEngine, std::string_view sourceMode,
                               domain::Engine targetEngine, std::string_view targetMode);

}  // namespace velk::planning
