// The access settings that start-up hands to the server: the accounts file
// and the generated access token.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/codec.h"
#include "base/error.h"
#include "base/ids.h"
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

// Reads and checks the accounts file.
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

}  // namespace velk::workbench
