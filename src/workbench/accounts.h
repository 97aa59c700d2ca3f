// Access settings: the accounts file, the generated access token, the
// account logins and the login sessions kept in memory.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/codec.h"
#include "base/error.h"
#include "base/ids.h"
#include "http/request.h"
#include "workbench/identity.h"

namespace velk::workbench {

struct Account {
  std::string username;
  std::string role;
  std::string tokenSha256;
};
BOOST_DESCRIBE_STRUCT(Account, (), (username, role, tokenSha256))

struct AccountsConfig {
  std::vector<Account> accounts;
  std::optional<std::string> legacyOwner;
};
BOOST_DESCRIBE_STRUCT(AccountsConfig, (), (accounts, legacyOwner))

// The accounts file must be a regular file smaller than this.
inline constexpr std::size_t maxAccountsFile = 1024 * 1024;

// A login session lives this long and is not renewed by use.
inline constexpr std::chrono::hours sessionLifetime{12};

// The cookie that carries the session identifier.
inline constexpr std::string_view sessionCookie = "velk_session";

// One account as the server keeps it, by lower-case user name.
struct accountLogin {
  workbench::identity identity;
  Sha256Digest digest{};
};

// A login session, in memory only.
struct session {
  workbench::identity identity;
  SystemTime expires;
};

// Reads and checks the accounts file: a regular file under 1 MiB holding
// exactly one AccountsConfig with no unknown members. A FIFO is never
// waited on.
Result<AccountsConfig> LoadAccounts(const std::string& path);

// A new access token and the SHA-256 digest of its text, both hexadecimal.
struct GeneratedToken {
  std::string token;
  std::string digest;
};
Result<GeneratedToken> GenerateAccessToken();

// Checks the accounts and builds the logins by lower-case user name; no
// config gives an empty map.
Result<std::map<std::string, accountLogin>> configuredAccounts(const std::optional<AccountsConfig>& config);

// The login of the accounts mode: the account of the user name (trimmed,
// lower-cased) whose token digest matches the SHA-256 of `token`. An unknown
// name is checked against a fixed digest as well, so that the time taken
// does not tell which accounts exist.
std::optional<identity> accountLoginIdentity(const std::map<std::string, accountLogin>& logins,
                                             std::string_view username, std::string_view token);

// The login of the shared-token mode, in time that does not depend on where
// or whether the texts differ.
bool sharedTokenMatches(std::string_view configured, std::string_view submitted);

// True when a reverse proxy on this machine terminated HTTPS for the
// request: a loopback peer sending X-Forwarded-Proto "https" (any case). The
// server itself speaks plain HTTP only.
bool secureRequest(const http::Request& r);

}  // namespace velk::workbench
