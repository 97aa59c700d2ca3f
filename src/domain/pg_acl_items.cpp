/*
 * Splits an access item from left to right: grantee up to "=", privileges up to the next "/", then
 * the grantor to the end. For alice=r*w/bob this gives alice, r*w and bob. The grantee is read
 * first, so a quoted name may itself contain "=" or "/".
 */
#include "domain/pg_acl_items.h"

#include "domain/catalog_reference_wire.h"

namespace velk::domain {
bool validPGPrivilegeLetters(std::string_view text) {
  std::size_t letters = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    // A star does not count as a letter, so 64 letters may take 128 bytes. A star at the start or
    // after another star fails the letter test above.
    if (++letters > 64) return false;
    ++i;
    if (i < text.size() && text[i] == '*') ++i;
  }
  return true;
}

bool validUnquotedACLRole(std::string_view name) {
  if (!validPGReferenceIdentifier(name)) return false;
  bool nonDigit = false;
  for (char c : name) {
    if (c == '"' || c == '=' || c == '/') return false;
    if (c < '0' || c > '9') nonDigit = true;
  }
  return nonDigit;
}

std::optional<PGACLRoleRead> readPGACLRole(std::string_view text, char separator) {
  PGACLRoleRead out;
  if (text.starts_with('"')) {
    std::size_t i = 1;
    for (;;) {
      if (i >= text.size()) return std::nullopt;  // no closing quote
      if (text[i] == '"') {
        // A doubled quote is one character of the name and a single one ends it: "a""b" reads as
        // a"b.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          out.name.push_back('"');
          i += 2;
          continue;
        }
        break;
      }
      out.name.push_back(text[i++]);
    }
    std::string_view after = text.substr(i + 1);
    if (separator != 0) {
      if (after.empty() || after.front() != separator) return std::nullopt;
      out.rest = after.substr(1);
    } else if (!after.empty()) {
      return std::nullopt;
    }
    // Empty quotes are refused here, so PUBLIC can be written only as a plain empty name.
    if (!validPGReferenceIdentifier(out.name)) return std::nullopt;
    return out;
  }
  if (separator != 0) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    out.name = std::string(text.substr(0, at));
    // An empty name before the separator skips the check, as in =r/bob.
    if (!out.name.empty() && !validUnquotedACLRole(out.name)) return std::nullopt;
    out.rest = text.substr(at + 1);
    return out;
  }
  if (!validUnquotedACLRole(text)) return std::nullopt;
  out.name = std::string(text);
  return out;
}

std::optional<PGACLText> ReadPGACLText(std::string_view item) {
  auto grantee = readPGACLRole(item, '=');
  if (!grantee) return std::nullopt;
  const std::string_view rest = grantee->rest;
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view privileges = rest.substr(0, slash);
  if (!validPGPrivilegeLetters(privileges)) return std::nullopt;
  auto grantor = readPGACLRole(rest.substr(slash + 1), 0);
  if (!grantor || grantor->name.empty()) return std::nullopt;
  return PGACLText{std::move(grantee->name), std::move(grantor->name), std::string(privileges)};
}

}  // namespace velk::domain
