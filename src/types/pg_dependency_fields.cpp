#include "types/pg_dependency_fields.h"

#include "domain/records.h"
#include "types/field_kinds.h"

namespace velk::types {

fieldType pgDependencyField(std::shared_ptr<const domain::PGTypeDependency> dependency, const fieldType& field,
                            const TargetSettings& config) {
  fieldType result = field;
  if (!dependency->array && dependency->kind == "enum") {
    result.kind = ValueKind::pgEnum;
  } else if (!dependency->array && dependency->kind == "domain" && !dependency->plainBase.empty()) {
    fieldType base = classifyTarget(dependency->plainBase, config);
    if (base.kind == ValueKind::boolean || base.kind == ValueKind::decimal || base.kind == ValueKind::integer)
      result = std::move(base);
    else result.kind = ValueKind::unsupported;
  } else {
    result.kind = ValueKind::unsupported;
  }
  result.pgType = std::move(dependency);
  return result;
}

bool compatiblePGDependency(const fieldType& source, const fieldType& target) {
  if (!source.pgType || !target.pgType) return false;
  const auto& s = *source.pgType;
  const auto& t = *target.pgType;
  if (s.kind == "enum" && t.kind == "enum") return !s.array && !t.array && s.labels == t.labels;
  if (s.kind == "domain" && t.kind == "domain")
    return source.kind != ValueKind::unsupported && source.kind == target.kind && source.parts == target.parts &&
           source.isUnsigned == target.isUnsigned;
  return false;
}

}  // namespace velk::types
