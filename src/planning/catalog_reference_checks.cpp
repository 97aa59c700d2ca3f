/*
 * Reads catalog references out of stored text, checks them before a value is written, and collects
 * the distinct ones of a table. Checking and collecting share one reader for scalars and arrays,
 * and both identify a reference by its wire text. The check looks that text up in the resolved
 * references of the plan configuration, so these must be filled in beforehand.
 */
#include "planning/catalog_reference_checks.h"

#include <map>
#include <string>

#include "domain/catalog_reference_wire.h"
#include "planning/messages.h"
#include "types/field_compatibility.h"
#include "types/field_kinds.h"
#include "types/type_text.h"

namespace velk::planning {

using domain::PGCatalogReference;

std::optional<std::vector<std::optional<PGCatalogReference>>> pgCatalogReferencesInValue(std::string_view text,
                                                                                         std::string_view kind,
                                                                                         bool array) {
  // The array reader is given the kind, while the scalar reader is not, so a scalar's kind is
  // compared here afterwards.
  if (array) {
    auto read = domain::ReadPGCatalogReferenceArray(text, kind);
    if (!read) return std::nullopt;
    return std::move(read->elements);
  }
  auto reference = domain::ReadPGCatalogReference(text);
  if (!reference || reference->kind != kind) return std::nullopt;
  return std::vector<std::optional<PGCatalogReference>>{std::move(reference)};
}

Status validatePGCatalogReference(std::string_view column, const domain::RowValue& value,
                                  const types::fieldType& source, const types::fieldType& target,
                                  const PlanConfig& config) {
  using types::ValueKind;
  // Passes when neither side is a reference; with just one, the compatibility check decides.
  if (source.kind != ValueKind::pgCatalogReference && target.kind != ValueKind::pgCatalogReference) return {};
  if (!types::compatibleFields(source, target)) return fail(messages::catalogReferenceNeedsSameEngine(column));
  // Comes after the field check, so even a null is refused between incompatible fields.
  if (value.isNull()) return {};
  std::optional<std::vector<std::optional<PGCatalogReference>>> references;
  const bool array = source.parts.dimensions > 0;
  if (value.isString())
    references = pgCatalogReferencesInValue(value.text, types::pgCatalogReferenceType(source.parts), array);
  // Reached for text that does not read and for a value that is not a string.
  if (!references) return fail(messages::catalogReferenceUnverifiable(column));
  for (const std::optional<PGCatalogReference>& reference : *references) {
    if (!reference) continue;
    // A scalar's stored text is its own wire text.
    const std::string wire = array ? domain::Wire(*reference) : std::string(value.text);
    auto resolved = config.PGReferenceOIDs.find(wire);
    // An entry with an empty result counts as missing, just like no entry.
    if (resolved == config.PGReferenceOIDs.end() || resolved->second.empty())
      return fail(messages::targetCatalogReferenceMissing(column, reference->schema, reference->name));
  }
  return {};
}

std::vector<PGCatalogReference> PGCatalogReferences(const domain::DbTable& table) {
  struct referenceColumn {
    std::size_t index;
    std::string_view kind;
    bool array;
  };
  std::vector<referenceColumn> columns;
  // Without rows the column list stays empty, which keeps the dereference of table.rows below from
  // running.
  if (table.rows) {
    for (const domain::Column& column : table.columns) {
      if (column.pgType) continue;
      const domain::PGCatalogReferenceColumnType type = domain::PGCatalogReferenceColumn(column.type);
      if (type.kind.empty()) continue;
      if (auto index = table.rows->columnIndex(column.name)) columns.push_back({*index, type.kind, type.array});
    }
  }
  // Keyed by wire text, so the map both removes duplicates and gives the sorted order of the
  // result.
  std::map<std::string, PGCatalogReference> found;
  if (!columns.empty()) {
    const domain::RowPage& rows = *table.rows;
    for (std::size_t row = 0; row < rows.size(); ++row) {
      for (const referenceColumn& column : columns) {
        const domain::RowValue value = rows.at(row, column.index);
        if (!value.isString()) continue;
        auto references = pgCatalogReferencesInValue(value.text, column.kind, column.array);
        if (!references) continue;
        for (std::optional<PGCatalogReference>& reference : *references) {
          if (!reference) continue;
          std::string wire = column.array ? domain::Wire(*reference) : std::string(value.text);
          // Keeps the first reference found for a wire text; later ones are dropped.
          found.try_emplace(std::move(wire), std::move(*reference));
        }
      }
    }
  }
  std::vector<PGCatalogReference> result;
  result.reserve(found.size());
  for (auto& [wire, reference] : found) result.push_back(std::move(reference));
  return result;
}

bool pgCatalogReferenceModesMatch(std::string_view a, std::string_view b) {
  // Tested first because two empty modes would otherwise compare equal.
  if (a.empty() || b.empty()) return false;
  return types::typetext::trimmedLower(a) == types::typetext::trimmedLower(b);
}

}  // namespace velk::planning
