/*
 * Turns PostgreSQL catalog references, such as a role, procedure or operator, into text that names
 * the same object on the target. pgCatalogReferenceValue is the entry for data: it reads the wire
 * text, refuses one that does not fit the field's kind, and returns the text as key with the SQL
 * name as argument. Arrays take the same path, with each present element rendered by
 * pgReferenceQualified and placed in an array literal.
 */
#include "types/catalog_reference_sql.h"

#include <cstddef>
#include <cstdint>

#include "domain/catalog_reference_wire.h"
#include "domain/engine.h"
#include "types/field_kinds.h"
#include "types/value.h"
#include "types/value_internal.h"

namespace velk::types {
namespace {

using domain::Engine;
using domain::PGCatalogReference;
using domain::PGReferenceArrayDimension;

void appendQuoted(std::string& out, std::string_view name, Engine engine) {
  out.append(domain::quoteIdentifier(engine, name));
}

// All five compared fields must match, so a reference that only shares the empty role's name is
// still written as a quoted name.
bool sameAsEmptyRole(const PGCatalogReference& r) {
  const PGCatalogReference empty = domain::EmptyPGRoleReference();
  return r.kind == empty.kind && r.schema == empty.schema && r.name == empty.name && r.digest == empty.digest &&
         r.signature == empty.signature;
}

// One element of an array literal: double-quoted, with backslashes and
// double quotes escaped by a backslash.
void appendArrayElement(std::string& out, std::string_view sql) {
  out.push_back('"');
  for (char c : sql) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Writes one brace level and recurses for the inner ones. next is shared by the whole recursion,
// so elements are used up in row order: sizes 2 and 2 with a, b, c, d give {{"a","b"},{"c","d"}}.
void appendArrayLevel(std::string& out, const std::vector<PGReferenceArrayDimension>& dimensions, std::size_t level,
                      const std::vector<std::optional<PGCatalogReference>>& elements, std::size_t& next,
                      Engine engine) {
  out.push_back('{');
  const bool last = level + 1 == dimensions.size();
  for (std::int32_t i = 0; i < dimensions[level].size; ++i) {
    if (i > 0) out.push_back(',');
    if (!last) {
      appendArrayLevel(out, dimensions, level + 1, elements, next, engine);
      continue;
    }
    // An absent element and a position past the end of the list both become NULL, and next
    // advances either way to keep later elements in place.
    const PGCatalogReference* element = next < elements.size() && elements[next] ? &*elements[next] : nullptr;
    ++next;
    if (element) appendArrayElement(out, pgReferenceQualified(engine, *element));
    else out.append("NULL");
  }
  out.push_back('}');
}

}  // namespace

std::string pgReferenceQualified(Engine engine, const PGCatalogReference& reference) {
  std::string out;
  if (reference.kind == "aclitem") {
    auto proof = domain::ReadPGACLRoleProof(reference.signature);
    if (!proof) return out;
    // Without a grantee nothing precedes the equals sign, which is how PostgreSQL writes a grant
    // to PUBLIC.
    if (proof->grantee) appendQuoted(out, proof->grantee->name, engine);
    out.push_back('=');
    out.append(proof->privileges);
    out.push_back('/');
    appendQuoted(out, proof->grantor.name, engine);
    return out;
  }
  if (reference.kind == "regrole") {
    if (sameAsEmptyRole(reference)) return "-";
    appendQuoted(out, reference.name, engine);
    return out;
  }
  appendQuoted(out, reference.schema, engine);
  out.push_back('.');
  const bool oper = reference.kind == "regoper" || reference.kind == "regoperator";
  if (oper) out.append(reference.name);
  else appendQuoted(out, reference.name, engine);
  if (reference.kind == "regprocedure" || reference.kind == "regoperator") {
    out.push_back('(');
    // The signature is a comma-separated list of type names, each quoted on its own and placed in
    // pg_catalog. The last name has no comma after it, so substr takes the rest and the loop ends.
    std::string_view rest = reference.signature;
    for (bool first = true;; first = false) {
      const std::size_t comma = rest.find(',');
      if (!first) out.push_back(',');
      appendQuoted(out, "pg_catalog", engine);
      out.push_back('.');
      appendQuoted(out, rest.substr(0, comma), engine);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    out.push_back(')');
  }
  return out;
}

std::string pgCatalogReferenceArrayParameter(const std::vector<PGReferenceArrayDimension>& dimensions,
                                             const std::vector<std::optional<PGCatalogReference>>& elements,
                                             Engine engine) {
  if (dimensions.empty()) return "{}";
  std::string out;
  bool bounds = false;
  // One lower bound other than 1 brings out the prefix for all dimensions: lower 0 with size 3,
  // then lower 1 with size 2, give [0:2][1:2]=.
  for (const PGReferenceArrayDimension& d : dimensions) bounds = bounds || d.lower != 1;
  if (bounds) {
    for (const PGReferenceArrayDimension& d : dimensions) {
      out.push_back('[');
      out.append(std::to_string(d.lower));
      out.push_back(':');
      // Widened to 64 bits first, so a lower bound near the int32 limit cannot overflow the sum.
      out.append(std::to_string(static_cast<std::int64_t>(d.lower) + d.size - 1));
      out.push_back(']');
    }
    out.push_back('=');
  }
  std::size_t next = 0;
  appendArrayLevel(out, dimensions, 0, elements, next, engine);
  return out;
}

// The key is the stored wire text itself: it already names the object and
// its definition in the one canonical form.
convertedValue pgCatalogReferenceValue(std::string_view text, const fieldType& field) {
  const std::string_view kind = pgCatalogReferenceType(field.parts);
  if (kind.empty()) return valuecodec::refused();
  if (field.parts.dimensions == 0) {
    auto reference = domain::ReadPGCatalogReference(text);
    // A reference that reads well but is of another kind than the field's is refused too.
    if (!reference || reference->kind != kind) return valuecodec::refused();
    return valuecodec::accepted(std::string(text), pgReferenceQualified(field.engine, *reference));
  }
  auto array = domain::ReadPGCatalogReferenceArray(text, kind);
  if (!array) return valuecodec::refused();
  return valuecodec::accepted(std::string(text),
                              pgCatalogReferenceArrayParameter(array->dimensions, array->elements, field.engine));
}

}  // namespace velk::types
