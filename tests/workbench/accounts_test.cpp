/*
 * Checks which account files and configurations are accepted, with which message they are refused,
 * and who may log in with what. LoadAccounts reads a path into an AccountsConfig,
 * configuredAccounts turns that into a map of logins, and accountLoginIdentity looks up a name and
 * token in the map. The file tests start from text on disk, while the login tests build the
 * configuration in memory. Configurations hold only SHA-256 digests, so the tests keep the plain
 * tokens and hash them when filling one in.
 */
#include "workbench/accounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/unicode.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace velk::workbench {
namespace {

using velk::testing::TempDir;

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// caller loads it. An earlier file of that name is overwritten.
void writeText(const std::string& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

std::string digestOf(std::string_view token) { return sha256Hex(token); }

// One message covers both the size and the kind of file, so the tests must vary one at a time to
// tell which check refused.
const char* sizeMessage = "账号配置必须是小于 1 MiB 的普通 JSON 文件。";
const char* invalidMessage = "账号配置 JSON 无效。";

// Loads the file and checks the accounts, as start-up and New do.
Result<std::map<std::string, accountLogin>> loadAndCheck(const std::string& path) {
  auto config = LoadAccounts(path);
  if (!config) return fail(config.error());
  return configuredAccounts(*config);
}

TEST(AccountsFile, EveryRefusalInTheOrderOfTheChecks) {
  TempDir dir;
  std::istringstream lines(velk::testing::readTestData("accounts/config_cases.jsonl"));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    ++count;
    auto c = json::parse(line);
    ASSERT_TRUE(c) << line;
    const std::string name = c->find("name")->asString();
    const std::string error = c->find("error")->asString();
    // The configuration is encoded from a parsed value and so is valid JSON; each refusal comes
    // from its content, not its syntax.
    writeText(dir / "accounts.json", json::encode(*c->find("config")));
    auto logins = loadAndCheck(dir / "accounts.json");
    if (error.empty()) {
      EXPECT_TRUE(logins) << name << ": " << logins.error().message();
    } else {
      ASSERT_FALSE(logins) << name;
      EXPECT_EQ(logins.error().message(), error) << name;
    }
  }
  // Without a lower bound, an empty data file would run no case and still pass.
  EXPECT_GE(count, 25);
}

TEST(AccountsFile, MustBeOneJSONValueInARegularFileUnderOneMebibyte) {
  TempDir dir;
  const std::string valid =
      "{\"accounts\":[{\"username\":\"alice\",\"role\":\"admin\",\"tokenSha256\":\"" + digestOf("t") + "\"}]}";
  // Blanks after a JSON value are allowed, so the padding changes the size and nothing else. The
  // limit itself is already too large: 1,048,575 bytes load and 1,048,576 do not.
  auto padded = [&](std::size_t size) {
    std::string text = valid;
    text.resize(size, ' ');
    return text;
  };
  struct Case {
    const char* name;
    std::string content;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"exactly 1,048,575 bytes", padded(maxAccountsFile - 1), nullptr},
      {"exactly 1,048,576 bytes", padded(maxAccountsFile), sizeMessage},
      {"white space after the value", valid + "\n\t \r\n", nullptr},
      {"two objects", valid + valid, invalidMessage},
      {"text after the value", valid + " x", invalidMessage},
      {"empty file", "", invalidMessage},
      {"broken JSON", "{\"accounts\":[", invalidMessage},
  };
  for (const Case& c : cases) {
    writeText(dir / "a.json", c.content);
    auto config = LoadAccounts(dir / "a.json");
    if (c.error == nullptr) {
      ASSERT_TRUE(config) << c.name << ": " << config.error().message();
      ASSERT_EQ(config->accounts.size(), 1u) << c.name;
      EXPECT_EQ(config->accounts[0].username, "alice");
    } else {
      ASSERT_FALSE(config) << c.name;
      EXPECT_EQ(config.error().message(), c.error) << c.name;
    }
  }
}

TEST(AccountsFile, SpecialFilesAreRefusedWithoutWaiting) {
  TempDir dir;
  ::mkdir((dir / "folder").c_str(), 0700);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A FIFO without a writer would block a plain open for ever.
  for (const char* name : {"folder", "fifo"}) {
    auto config = LoadAccounts(dir / name);
    ASSERT_FALSE(config) << name;
    EXPECT_EQ(config.error().message(), sizeMessage) << name;
  }
  // The device reads as empty, but an empty regular file gives invalidMessage; sizeMessage shows
  // that the kind of file was checked.
  auto device = LoadAccounts("/dev/null");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message(), sizeMessage);

  auto missing = LoadAccounts(dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message(), sizeMessage) << "the system's own error";
  EXPECT_NE(missing.error().message().find("missing.json"), std::string::npos);
}

TEST(AccountLogins, IdentitiesOwnerKeysAndTheLegacyOwner) {
  AccountsConfig config;
  config.accounts = {{"Alice", "admin", digestOf("alice-token")},
                     {"bob.ops", "operator", digestOf("bob-token")},
                     {"Vera", "viewer", digestOf("vera-token")}};
  // Blanks and case are ignored when the legacy owner is matched to an account, so this names
  // Alice.
  config.legacyOwner = " ALICE ";
  auto logins = configuredAccounts(config);
  ASSERT_TRUE(logins) << logins.error().message();
  ASSERT_EQ(logins->size(), 3u);

  struct Case {
    const char* key;
    const char* username;
    const char* role;
    const char* owner;
  };
  // Keys are lower-cased while user names keep their spelling. The legacy owner's account gets the
  // owner "operator", the others "account:" and their key. That is separate from the role: bob.ops
  // has the role operator but not that owner.
  const Case cases[] = {
      {"alice", "Alice", "admin", "operator"},
      {"bob.ops", "bob.ops", "operator", "account:bob.ops"},
      {"vera", "Vera", "viewer", "account:vera"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(logins->contains(c.key)) << c.key;
    const identity& id = logins->at(c.key).identity;
    EXPECT_EQ(id.username, c.username);
    EXPECT_EQ(id.role, c.role);
    EXPECT_EQ(id.owner, c.owner);
  }

  config.legacyOwner.reset();
  auto plain = configuredAccounts(config);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->at("alice").identity.owner, "account:alice");

  // No configuration is not an error; it gives a map without logins.
  auto none = configuredAccounts(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(AccountLogins, TheTokenMustHashToTheAccountsDigest) {
  AccountsConfig config;
  config.accounts = {{"alice", "admin", digestOf("alice-token")},
                     {"bob", "viewer", toUpperSimple(digestOf("bob-token"))}};
  auto logins = configuredAccounts(config);
  ASSERT_TRUE(logins);
  struct Case {
    const char* username;
    std::string token;
    const char* who;  // null: refused
  };
  // The name is forgiving and the token is not. U+3000 is the ideographic space, so trimming goes
  // beyond ASCII.
  const Case cases[] = {
      {"alice", "alice-token", "alice"},
      {"  ALICE\u3000", "alice-token", "alice"},  // the name is trimmed and lower-cased
      {"bob", "bob-token", "bob"},                // a digest written in capitals
      {"alice", "alice-token ", nullptr},         // the token is not trimmed
      {"alice", "bob-token", nullptr},            // another account's token
      {"carol", "alice-token", nullptr},          // unknown name
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    auto id = accountLoginIdentity(*logins, c.username, c.token);
    if (c.who == nullptr) {
      EXPECT_FALSE(id) << c.username << "/" << c.token;
    } else {
      ASSERT_TRUE(id) << c.username << "/" << c.token;
      EXPECT_EQ(id->username, c.who);
    }
  }
}

TEST(SharedToken, EveryByteAndTheLengthMustMatch) {
  const std::string token = "a-shared-token-of-enough-length";
  EXPECT_TRUE(sharedTokenMatches(token, token));
  // One byte longer, one shorter, the same length with another first byte, and empty: a comparison
  // that stopped at the shorter length would let some of these through.
  for (const std::string& other : {token + " ", token.substr(1), std::string("b") + token.substr(1), std::string()}) {
    EXPECT_FALSE(sharedTokenMatches(token, other)) << "[" << other << "]";
  }
}

TEST(GeneratedToken, IsRandomHexAndItsDigestLogsTheAccountIn) {
  auto first = GenerateAccessToken();
  auto second = GenerateAccessToken();
  ASSERT_TRUE(first && second);
  auto lowerHex = [](const std::string& s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  EXPECT_TRUE(lowerHex(first->token)) << first->token;
  EXPECT_TRUE(lowerHex(first->digest)) << first->digest;
  EXPECT_NE(first->token, second->token);
  // The digest is taken over the hex text, as that is what a user types in. Hashing the 32 bytes
  // it spells would give a digest that never matches at login.
  EXPECT_EQ(first->digest, sha256Hex(first->token)) << "the digest of the 64-character text";

  AccountsConfig config;
  // The generated digest goes into the configuration unchanged, and only the token it was made
  // from may log in.
  config.accounts = {{"alice", "admin", first->digest}};
  auto logins = configuredAccounts(config);
  ASSERT_TRUE(logins);
  EXPECT_TRUE(accountLoginIdentity(*logins, "alice", first->token));
  EXPECT_FALSE(accountLoginIdentity(*logins, "alice", second->token));
}

}  // namespace
}  // namespace velk::workbench
