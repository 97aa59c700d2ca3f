// Verification of a written table against its plan table, and the table
// fingerprint: one digest over a table's metadata and rows.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "domain/records.h"
#include "domain/row_page.h"
#include "planning/plan.h"
#include "planning/row_keys.h"

namespace velk::planning {

// The digest of a JSON value. Every value has an encoding (a json::Value
// holds no non-finite number), so a digest is never empty.
std::string hashJSON(const json::Value& value);
// The digest of a JSON text already in the digest encoding.
std::string hashEncoded(std::string_view encoded);
// The digest of one row of a page, as an object of its present values.
std::string rowDigest(const domain::RowPage& page, std::size_t row);

std::string Fingerprint(const domain::DbTable& table);
// Fingerprint(a) == Fingerprint(b), without hashing tables whose rows are
// equal in the same order.
bool SameFingerprint(const domain::DbTable& a, const domain::DbTable& b);

using ColumnComparer =
    std::function<bool(const domain::Column& expected, const domain::Column& readBack, const PlanConfig& config)>;

// The structure plan's side of VerifyTable.
Status verifyStructure(const PlanTable& table, const PlanConfig& config, const domain::DbTable& readBack);

Status VerifyTable(const PlanTable& table, const PlanConfig& config, const domain::DbTable& readBack);
Status verifyMetadata(const ColumnComparer& equal, const domain::DbTable& expected, const domain::DbTable& readBack,
                      const PlanConfig& config);
Status verifyDataRows(const domain::RowPage& readBack, const PlanTable& table, const PlanConfig& config);

// One row of some page.
struct rowRef {
  const domain::RowPage* page = nullptr;
  std::size_t row = 0;
};

void verificationValue(const domain::RowValue& value, const types::fieldType& field, std::string& out,
                       types::convertedValue& scratch);
bool rowMatches(rowRef expected, const rowRef* readBack, const FieldMap& fields);
Status verifyUnkeyedRows(const std::vector<rowRef>& expected, const std::vector<rowRef>& readBack,
                         const FieldMap& fields);

}  // namespace velk::planning
