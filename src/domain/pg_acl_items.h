// The server's text of one access-control item: grantee=privileges/grantor,
// an empty grantee standing for PUBLIC and each role name plain or in
// double quotes (an inner quote doubled).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::domain {

struct PGACLText {
  std::string grantee;  // empty for PUBLIC
  std::string grantor;
  std::string privileges;  // as written
};

// The item's parts, when it reads whole: a grantor, privilege letters of
// the pattern ^(?:[a-zA-Z]\*?){0,64}$ and names that are usable roles.
std::optional<PGACLText> ReadPGACLText(std::string_view item);

struct PGACLRoleRead {
  std::string name;
  std::string_view rest;  // what follows the separator
};

// One role name at the front of `text`: followed by `separator` (then the
// rest follows it; a plain name may be empty) or, without one (`separator`
// 0), running to the end of the text.
std::optional<PGACLRoleRead> readPGACLRole(std::string_view text, char separator);

// ^(?:[a-zA-Z]\*?){0,64}$, scanned by hand: it runs for every access item.
bool validPGPrivilegeLetters(std::string_view text);

// A plain (unquoted) role name: an identifier without double quote, "="
// and "/", and not digits only (the server writes a dropped role's number).
bool validUnquotedACLRole(std::string_view name);

}  // namespace velk::domain
