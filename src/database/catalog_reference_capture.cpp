/*
 * Replaces server-local OIDs and access items in a row page with portable references, and checks
 * such a reference against a live database before it is used. Capture walks the page cell by cell,
 * parses scalar or array text, resolves each OID or role through caches that last for one call,
 * and writes the wire form back into the cell. Values that cannot be made portable keep their
 * original text, whereas query failures stop the capture. Verification goes the other way, from
 * names to the current OID, and can lock the table first.
 */
#include "database/catalog_reference_capture.h"

#include <cstdint>
#include <limits>

#include "base/codec.h"
#include "base/json.h"
#include "database/adapter.h"
#include "database/messages.h"
#include "domain/catalog_reference_wire.h"
#include "domain/engine.h"
#include "domain/pg_acl_items.h"

namespace velk::database {
namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The caller must have checked that four bytes exist at the offset. Bytes go through unsigned char
// so that values from 0x80 up do not sign-extend into the higher bytes, and the shifts stay
// unsigned until the final cast.
std::int32_t bigEndian32(std::string_view bytes, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return static_cast<std::int32_t>((b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3));
}

// Reference cache: kind ":" OID text to the reference, nullopt for an
// object that is not portable.
using ReferenceCache = std::map<std::string, std::optional<domain::PGCatalogReference>, std::less<>>;

// Looks up by OID alone, leaving the name arguments empty. A missing object, one out of scope and
// an invalid reference are all cached as nullopt, so repeated cells cost one query. Other errors
// are returned without being cached.
Result<std::optional<domain::PGCatalogReference>> cachedReference(const Context& ctx, Adapter& adapter, Queryer& q,
                                                                  std::string_view kind, std::string_view oid,
                                                                  ReferenceCache& cache) {
  std::string key;
  key.reserve(kind.size() + 1 + oid.size());
  // The kind is part of the key because the same OID number can denote different objects in
  // different catalogs, as in regclass:16384 and regtype:16384.
  key.append(kind).append(":").append(oid);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  auto found = pgCatalogReference(ctx, adapter, q, kind, oid, "", "", "");
  std::optional<domain::PGCatalogReference> answer;
  if (found) {
    if (domain::Valid(found->reference)) answer = std::move(found->reference);
  } else if (!isError(found.error(), errNoRows) && !isError(found.error(), errPGReferenceOutOfScope)) {
    return std::unexpected(found.error());
  }
  cache.emplace(std::move(key), answer);
  return answer;
}

// Access items name roles by text, so this cache is keyed by name rather than OID. A missing role
// is remembered as an empty reference, which plainRole later turns down; any other failure is
// passed up.
Result<domain::PGCatalogReference> cachedRole(const Context& ctx, Adapter& adapter, Queryer& q, const std::string& name,
                                              PGRoleCache& roles) {
  if (auto it = roles.find(name); it != roles.end()) return it->second;
  auto found = pgRoleReference(ctx, q, adapter.engine(), "", name);
  domain::PGCatalogReference answer;  // empty: no such role
  if (found) {
    answer = std::move(found->reference);
  } else if (!isError(found.error(), errNoRows)) {
    return std::unexpected(found.error());
  }
  roles.emplace(name, answer);
  return answer;
}

bool plainRole(const domain::PGCatalogReference& r) {
  return r.kind == "regrole" && r.signature.empty() && domain::Valid(r);
}

// One access item: nullopt when it cannot be made portable.
Result<std::optional<domain::PGCatalogReference>> captureACLItem(const Context& ctx, Adapter& adapter, Queryer& q,
                                                                 std::string_view item, PGRoleCache& roles) {
  auto parts = domain::ReadPGACLText(item);
  if (!parts) return std::nullopt;
  auto grantor = cachedRole(ctx, adapter, q, parts->grantor, roles);
  if (!grantor) return std::unexpected(grantor.error());
  if (!plainRole(*grantor)) return std::nullopt;
  std::optional<domain::PGCatalogReference> grantee;
  // PostgreSQL writes a grant to PUBLIC with nothing before the equals sign, as in =r/owner. The
  // grantee then stays nullopt instead of being looked up as a role with an empty name.
  if (!parts->grantee.empty()) {
    auto found = cachedRole(ctx, adapter, q, parts->grantee, roles);
    if (!found) return std::unexpected(found.error());
    if (!plainRole(*found)) return std::nullopt;
    grantee = std::move(*found);
  }
  domain::PGCatalogReference reference = domain::NewPGACLReference(*grantor, grantee, parts->privileges);
  if (!domain::Valid(reference)) return std::nullopt;
  return reference;
}

// Puts the column's message in front of the cause's text and still wraps the cause, so the
// original error remains attached.
Error fieldError(std::string_view format, std::string_view column, const Error& cause) {
  std::string text = messages::columnUnreadable(column, format);
  text.append(cause.message());
  return Error::wrapped(std::move(text), cause);
}

// Dimension texts of array_dims: "[lower:upper]" per dimension.
std::optional<std::vector<domain::PGReferenceArrayDimension>> aclDimensions(std::string_view text) {
  std::vector<domain::PGReferenceArrayDimension> out;
  // Reads one integer up to the given delimiter and consumes both from the text. The number must
  // fill the whole stretch, so [1x:3] is refused; negative bounds are accepted.
  auto bound = [&](char end) -> std::optional<std::int32_t> {
    const std::size_t at = text.find(end);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    std::int32_t v = 0;
    auto [stop, ec] = std::from_chars(text.data(), text.data() + at, v);
    if (ec != std::errc() || stop != text.data() + at) return std::nullopt;
    text.remove_prefix(at + 1);
    return v;
  };
  while (!text.empty()) {
    if (out.size() == domain::maxPGReferenceDimensions || text.front() != '[') return std::nullopt;
    text.remove_prefix(1);
    auto lower = bound(':');
    if (!lower) return std::nullopt;
    auto upper = bound(']');
    if (!upper) return std::nullopt;
    // Subtracting in 64 bits keeps extreme bounds from overflowing. The limit leaves room for the
    // added one: [1:3] gives a span of 2 and a size of 3, and [0:2147483647] is refused because
    // its size would not fit.
    const std::int64_t span = static_cast<std::int64_t>(*upper) - *lower;
    if (span < 0 || span > kInt32Max - 1) return std::nullopt;
    out.push_back({*lower, static_cast<std::int32_t>(span + 1)});
  }
  return out;
}

// Flattens nested JSON arrays depth first, so the last dimension varies fastest. Each level must
// have exactly the declared size, and only the deepest may hold strings or nulls. The dimensions
// must not be empty, and after a false result the output may be partly filled.
bool walkACLItems(const json::Value& level, const std::vector<domain::PGReferenceArrayDimension>& dims,
                  std::size_t depth, std::vector<std::optional<std::string>>& out) {
  if (!level.isArray() || level.items().size() != static_cast<std::size_t>(dims[depth].size)) return false;
  const bool last = depth + 1 == dims.size();
  for (const json::Value& item : level.items()) {
    if (!last) {
      if (!walkACLItems(item, dims, depth + 1, out)) return false;
    } else if (item.isString()) {
      out.emplace_back(item.asString());
    } else if (item.isNull()) {
      out.emplace_back();
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// Decodes PostgreSQL's binary array form from hex: three header words (dimension count, null flag,
// element type), a size and lower bound per dimension, then length-prefixed elements. A null
// element becomes an empty string in the result. Anything malformed gives nullopt.
std::optional<PGReferenceArrayOIDs> pgCatalogReferenceArrayOIDs(std::string_view hex) {
  std::string bytes;
  if (!hexDecodeInto(hex, bytes) || bytes.size() < 12) return std::nullopt;
  const std::int32_t ndim = bigEndian32(bytes, 0);
  const std::int32_t nullFlag = bigEndian32(bytes, 4);
  if (ndim < 0 || ndim > static_cast<std::int32_t>(domain::maxPGReferenceDimensions)) return std::nullopt;
  if ((nullFlag != 0 && nullFlag != 1) || bigEndian32(bytes, 8) == 0) return std::nullopt;
  // Two dimensions, for example, need 12 + 16 = 28 bytes before the first element; the check below
  // makes the reads in the dimension loop stay in range.
  const std::size_t header = 12 + 8 * static_cast<std::size_t>(ndim);
  if (bytes.size() < header) return std::nullopt;
  PGReferenceArrayOIDs out;
  const std::uint64_t words = (bytes.size() - header) / 4;
  // No dimensions means an empty array, so the count starts at zero; otherwise it starts at one as
  // the base of the product.
  std::uint64_t count = ndim == 0 ? 0 : 1;
  for (std::int32_t d = 0; d < ndim; ++d) {
    const std::int32_t size = bigEndian32(bytes, 12 + 8 * static_cast<std::size_t>(d));
    const std::int32_t lower = bigEndian32(bytes, 16 + 8 * static_cast<std::size_t>(d));
    // The highest index must fit in 32 bits too, so the sum is made in 64 bits: lower bound
    // 2147483647 passes with size 1 and fails with size 2.
    if (size < 1 || static_cast<std::int64_t>(lower) + size - 1 > kInt32Max) return std::nullopt;
    // Every element takes at least 4 bytes: a count that cannot fit is
    // refused before multiplying.
    if (words / static_cast<std::uint64_t>(size) < count) return std::nullopt;
    count *= static_cast<std::uint64_t>(size);
    out.dimensions.push_back({lower, size});
  }
  // The count is already bounded by the bytes received, so a forged header cannot make this
  // reserve huge.
  out.oids.reserve(count);
  std::size_t at = header;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 4) return std::nullopt;
    const std::int32_t length = bigEndian32(bytes, at);
    at += 4;
    // Length -1 marks a null and has no payload, so nothing more is skipped. It is accepted only
    // when the header announced nulls.
    if (length == -1 && nullFlag == 1) {
      out.oids.emplace_back();
      continue;
    }
    if (length != 4 || bytes.size() - at < 4) return std::nullopt;
    // OIDs are unsigned; without the cast those from 2147483648 up would print as negative
    // numbers.
    out.oids.push_back(std::to_string(static_cast<std::uint32_t>(bigEndian32(bytes, at))));
    at += 4;
  }
  // Leftover bytes mean the header and the elements disagree, so the whole value is refused.
  if (at != bytes.size()) return std::nullopt;
  return out;
}

// Expects a JSON pair of the array_dims text and the nested items, such as ["[1:2]", ["a=r/b",
// null]], which yields one dimension of size 2 and two items, the second null.
std::optional<PGACLArrayItems> pgACLArrayText(std::string_view text) {
  auto list = json::parse(text);
  if (!list || !list->isArray() || list->items().size() != 2) return std::nullopt;
  const json::Value& dimsText = list->items()[0];
  if (!dimsText.isString() && !dimsText.isNull()) return std::nullopt;
  // PostgreSQL's array_dims returns NULL for an empty array, so null is read as no dimensions; the
  // items must then be an empty list.
  auto dims = aclDimensions(dimsText.isString() ? std::string_view(dimsText.asString()) : std::string_view());
  if (!dims) return std::nullopt;
  const json::Value& items = list->items()[1];
  PGACLArrayItems out;
  if (dims->empty()) {
    if (!items.isArray() || !items.items().empty()) return std::nullopt;
    return out;
  }
  if (!walkACLItems(items, *dims, 0, out.items)) return std::nullopt;
  out.dimensions = std::move(*dims);
  return out;
}

// Three outcomes: wire text, nullopt when the value cannot be made portable, or an error when a
// role lookup fails. In an array one item that is not portable rejects the whole, so a grant is
// never dropped silently.
Result<std::optional<std::string>> capturePGACL(const Context& ctx, Adapter& adapter, Queryer& queryer,
                                                std::string_view raw, bool array, PGRoleCache& roles) {
  if (!array) {
    auto reference = captureACLItem(ctx, adapter, queryer, raw, roles);
    if (!reference) return std::unexpected(reference.error());
    if (!*reference) return std::nullopt;
    return domain::Wire(**reference);
  }
  auto parsed = pgACLArrayText(raw);
  if (!parsed) return std::nullopt;
  domain::PGCatalogReferenceArray references;
  references.dimensions = std::move(parsed->dimensions);
  references.elements.reserve(parsed->items.size());
  for (const std::optional<std::string>& item : parsed->items) {
    if (!item) {
      // An empty optional keeps the null element in place, so the element count still matches the
      // dimensions.
      references.elements.emplace_back();
      continue;
    }
    auto reference = captureACLItem(ctx, adapter, queryer, *item, roles);
    if (!reference) return std::unexpected(reference.error());
    if (!*reference) return std::nullopt;
    references.elements.push_back(std::move(*reference));
  }
  if (!domain::Valid(references, "aclitem")) return std::nullopt;
  return domain::Wire(references);
}

// Rewrites the page in place, so after an error the rows before the failing cell may already hold
// references.
Status addPGCatalogReferences(const Context& ctx, Adapter& adapter, Queryer& queryer, domain::RowPage& rows,
                              const PGCatalogRefColumns& columns) {
  if (columns.empty()) return {};
  struct Target {
    std::size_t column;
    std::string_view name;
    const PGCatalogRefProjection* projection;
  };
  std::vector<Target> targets;
  for (const auto& [name, projection] : columns) {
    // Column positions are resolved once, before the row loop; projected names absent from the
    // page are passed over.
    if (auto at = rows.columnIndex(name)) targets.push_back({*at, name, &projection});
  }
  ReferenceCache references;
  PGRoleCache roles;
  std::string raw;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (const Target& t : targets) {
      const domain::RowValue value = rows.at(r, t.column);
      // Nulls and other values that are not strings have nothing to resolve.
      if (!value.isString()) continue;
      // Setting the cell may move the page's payloads: keep a copy.
      raw.assign(value.text);
      const std::string& kind = t.projection->kind;
      // Access items carry role names instead of OIDs, so they take their own path and share the
      // role cache across all rows and columns.
      if (kind == "aclitem") {
        auto captured = capturePGACL(ctx, adapter, queryer, raw, t.projection->array, roles);
        if (!captured) return fail(fieldError(messages::roleReferencesPart, t.name, captured.error()));
        if (*captured) rows.setString(r, t.column, **captured);
        continue;
      }
      if (t.projection->array) {
        auto parsed = pgCatalogReferenceArrayOIDs(raw);
        // Unlike an access array, which stays as it was when it does not parse, an unreadable OID
        // array fails the call.
        if (!parsed) return fail(messages::columnUnreadable(t.name, messages::referenceArrayPart));
        domain::PGCatalogReferenceArray array;
        array.dimensions = std::move(parsed->dimensions);
        array.elements.reserve(parsed->oids.size());
        bool portable = true;
        for (const std::string& oid : parsed->oids) {
          if (oid.empty()) {
            array.elements.emplace_back();
            continue;
          }
          auto found = cachedReference(ctx, adapter, queryer, kind, oid, references);
          if (!found) return fail(fieldError(messages::arrayReferencesPart, t.name, found.error()));
          if (!*found) {
            // One object without a portable form is enough to leave the original cell untouched,
            // so the remaining lookups are skipped.
            portable = false;
            break;
          }
          array.elements.push_back(std::move(*found));
        }
        if (portable && domain::Valid(array, kind)) rows.setString(r, t.column, domain::Wire(array));
        continue;
      }
      auto found = cachedReference(ctx, adapter, queryer, kind, raw, references);
      if (!found) return fail(fieldError(messages::referencesPart, t.name, found.error()));
      if (*found) rows.setString(r, t.column, domain::Wire(**found));
    }
  }
  return {};
}

// Looks the object up by its names, compares every identifying field and the digest, and returns
// the OID it has in this database. An empty expected OID skips the last comparison.
Result<std::string> VerifyPGCatalogReference(const Context& ctx, Adapter& adapter, Tx* tx, std::string_view expectedOID,
                                             const domain::PGCatalogReference& reference) {
  if (!domain::pgFamily(adapter.engine()) || !domain::Valid(reference)) return fail(pgReferenceOutOfScope());
  Queryer& q = tx != nullptr ? static_cast<Queryer&>(*tx) : static_cast<Queryer&>(adapter.db());
  // The lock comes before the lookup; otherwise the table could be altered or replaced between the
  // check and the write. The mode blocks such schema changes but still lets others read and write
  // rows, and ONLY leaves child tables unlocked.
  if (tx != nullptr && reference.kind == "regclass") {
    // Held to the end of the write transaction, so the table read below is
    // the one the data is written against.
    const std::string lock =
        "LOCK TABLE ONLY " + adapter.Qualified(reference.schema, reference.name) + " IN SHARE UPDATE EXCLUSIVE MODE";
    if (auto locked = tx->exec(ctx, lock); !locked)
      return fail(errPGReferenceLock, std::string(messages::referenceLockFailed));
  }
  auto found =
      pgCatalogReference(ctx, adapter, q, reference.kind, "", reference.schema, reference.name, reference.signature);
  const auto same = [&](const domain::PGCatalogReference& r) {
    return r.kind == reference.kind && r.schema == reference.schema && r.name == reference.name &&
           r.digest == reference.digest && r.signature == reference.signature;
  };
  if (!found || !same(found->reference)) {
    return fail(errPGReferenceMismatch, std::string(messages::referenceMismatch));
  }
  // Names and digest can agree while the OID differs, as when a table is dropped and created again
  // with the same definition. That case gets its own error, distinct from a mismatch.
  if (!expectedOID.empty() && expectedOID != found->oid) {
    return fail(errPGReferenceRebuilt, std::string(messages::referenceRebuilt));
  }
  return std::move(found->oid);
}

}  // namespace velk::database
