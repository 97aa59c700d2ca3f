// The value kind of a column type, which selects every cell's conversion.
#pragma once

#include <optional>
#include <string_view>

#include "domain/engine.h"
#include "types/field_type.h"
#include "types/target_settings.h"
#include "types/type_parts.h"

namespace velk::types {

// The kind's own text ("unsupported", "pg-protected-empty", ..., "float",
// ...; "" for `none`).
std::string_view kindText(ValueKind kind);
// The kind of a kind text; nullopt for a text that names no kind.
std::optional<ValueKind> kindFromText(std::string_view text);

// Classifies parts as they are (no normalisation).
fieldType classifyParts(const typeParts& parts, domain::Engine engine);
// The field of a source or stored column type.
fieldType classify(std::string_view text, domain::Engine engine);
// The field of a column type as it will exist on the target.
fieldType classifyTarget(std::string_view text, const TargetSettings& config);

// The catalog-reference kind ("regclass", ...) of parts without parameters,
// suffix and unit and with at most 6 dimensions; else "".
std::string_view pgCatalogReferenceType(const typeParts& parts);

}  // namespace velk::types
