// The fields of one table's columns as data planning sees them.
#include "types/data_columns.h"

#include <memory>

#include "domain/records.h"
#include "types/field_kinds.h"
#include "types/field_type.h"
#include "types/ocean_choice_types.h"
#include "types/pg_dependency_fields.h"

namespace velk::types {

using domain::Engine;

// Classifies each column by its type text and then refines the field with what the column record
// adds: collection flags and choice members on OceanBase, the type dependency on the other
// engines.
std::map<std::string, fieldType, std::less<>> dataColumns(const std::vector<domain::Column>& columns, Engine engine,
                                                          std::string_view mode) {
  TargetSettings settings;
  settings.TargetEngine = engine;
  settings.TargetMode.assign(mode);
  const bool ocean = engine == Engine::oceanBase;
  std::map<std::string, fieldType, std::less<>> fields;
  for (const domain::Column& column : columns) {
    fieldType field = classifyTarget(column.type, settings);
    if (ocean) {
      field.oceanTextEscapes = column.oceanCollectionText;
      field.oceanExactFloat = column.oceanCollectionFloat;
      std::string_view choice = oceanChoiceKind(column.type);
      const domain::OceanChoiceType* choices = column.oceanChoices ? &*column.oceanChoices : nullptr;
      // Only an accepted pair of kind and definition turns the field into a choice; otherwise the
      // plain classification stays.
      if (validOceanChoice(choice, choices)) {
        field.kind = ValueKind::oceanChoice;
        field.parts.name.assign(choice);
        // The field shares ownership of a copy, so it does not depend on the lifetime of columns.
        field.oceanChoices = std::make_shared<const domain::OceanChoiceType>(*choices);
      }
    } else if (column.pgType) {
      // The classified field goes in as input, and the result replaces it whole.
      field = pgDependencyField(std::make_shared<const domain::PGTypeDependency>(*column.pgType), field, settings);
    }
    fields.insert_or_assign(column.name, std::move(field));
  }
  return fields;
}

}  // namespace velk::types
