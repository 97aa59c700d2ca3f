/*
 * Reads the accounts file, turns its entries into logins and decides whether a submitted user name
 * and token match one of them. LoadAccounts delivers the decoded config, configuredAccounts checks
 * it and builds a map by lower-case name, and accountLoginIdentity looks names up in that map.
 * Tokens are compared through their SHA-256 digests, in the accounts mode as in the shared-token
 * mode. Problems with the settings come back as error results, while a failed login is just an
 * empty optional or false.
 */
#include "workbench/accounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "base/record.h"
#include "base/unicode.h"
#include "http/headers.h"
#include "workbench/messages.h"
#include "workbench/net_address.h"

namespace velk::workbench {

namespace {

// Owns the descriptor, so that each early return in LoadAccounts closes it. Copying is disabled
// because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Error systemError(std::string_view action, const std::string& path, int err) {
  return Error(messages::accountsFileFailed(action, path, std::strerror(err)));
}

// Reads at most `limit` + 1 bytes, so that a file that grew after the size
// check is still caught.
Result<std::string> readBounded(int fd, const std::string& path, std::size_t limit) {
  std::string text;
  char buf[64 * 1024];
  // At exactly `limit` bytes one more read is made: it either finds the end of the file or takes
  // the text past the limit, which the caller's size check then refuses.
  while (text.size() <= limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before it delivered data; nothing is lost by trying again.
      if (errno == EINTR) continue;
      return fail(systemError(messages::readingAccounts, path, errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// ^[A-Za-z0-9][A-Za-z0-9_.-]{0,63}$
bool validUsername(std::string_view name) {
  // Ruling out the empty name first is what makes front() and substr(1) below valid.
  if (name.empty() || name.size() > 64) return false;
  auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(name.front())) return false;
  for (char c : name.substr(1)) {
    if (!alnum(c) && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

bool validRole(std::string_view role) { return role == "admin" || role == "operator" || role == "viewer"; }

// What an unknown user name is compared against: the digest of no token
// anyone can hold (a token is text, this is 32 bytes of 0xFF).
const Sha256Digest& dummyDigest() {
  static const Sha256Digest digest = [] {
    Sha256Digest d;
    d.fill(0xFF);
    return d;
  }();
  return digest;
}

bool digestsEqual(const Sha256Digest& a, const Sha256Digest& b) {
  unsigned diff = 0;
  // Differences are gathered with OR and the loop has no early exit, so the time does not depend
  // on where they lie: 0x0F against 0x0D leaves 0x02 set, and later equal bytes cannot clear it.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

Result<AccountsConfig> LoadAccounts(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat refuses it.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(systemError(messages::openingAccounts, path, errno));
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return fail(systemError(messages::statingAccounts, path, errno));
  // The check looks at the open descriptor, not the path, so it describes the same file that is
  // read below. A size of exactly 1048576 is already refused.
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) >= maxAccountsFile)
    return fail(std::string(messages::accountsFileInvalid));

  auto text = readBounded(fd.get(), path, maxAccountsFile);
  if (!text) return fail(text.error());
  if (text->size() > maxAccountsFile) return fail(std::string(messages::accountsJSONInvalid));
  json::DecodeOptions options;
  options.maxBytes = maxAccountsFile;
  // A misspelled member makes loading fail instead of being dropped unnoticed.
  options.refuseUnknown = true;
  auto config = json::decodeRecord<AccountsConfig>(*text, options);
  if (!config) return fail(std::string(messages::accountsJSONInvalid));
  return std::move(*config);
}

Result<GeneratedToken> GenerateAccessToken() {
  GeneratedToken out;
  out.token = hexEncode(randomBytes(32));
  // The digest covers the 64 hexadecimal characters, not the 32 random bytes, because a login
  // hashes the token text as submitted.
  out.digest = sha256Hex(out.token);
  return out;
}

Result<std::map<std::string, accountLogin>> configuredAccounts(const std::optional<AccountsConfig>& config) {
  std::map<std::string, accountLogin> logins;
  if (!config) return logins;
  // An absent config means no accounts and is fine; a present config with an empty list is an
  // error.
  if (config->accounts.empty()) return fail(std::string(messages::accountsNeedAdmin));
  const std::string legacyOwner = toLowerSimple(trimSpace(config->legacyOwner.value_or("")));

  std::set<Sha256Digest> digests;
  bool admin = false;
  bool legacyFound = false;
  std::size_t n = 0;
  for (const Account& account : config->accounts) {
    // Counted before the checks, so messages number the accounts from 1.
    ++n;
    if (!validUsername(account.username)) return fail(messages::accountUsernameInvalid(n));
    std::string name = toLowerSimple(account.username);
    // Names differing only in case collide: "Ann" and "ann" share the key "ann".
    if (logins.contains(name)) return fail(messages::accountUsernameRepeated(n));
    if (!validRole(account.role)) return fail(messages::accountRoleInvalid(n));
    std::optional<std::string> bytes;
    // 32 bytes take 64 hexadecimal digits; the length and decoding checks together guarantee that
    // the memcpy below reads no further than the decoded bytes.
    if (account.tokenSha256.size() == 64) bytes = hexDecode(account.tokenSha256);
    if (!bytes || bytes->size() != 32) return fail(messages::accountDigestMissing(n));
    Sha256Digest digest;
    std::memcpy(digest.data(), bytes->data(), digest.size());
    if (!digests.insert(digest).second) return fail(messages::accountTokenReused(n));

    std::string owner = "account:" + name;
    if (!legacyOwner.empty() && name == legacyOwner) {
      if (account.role != "admin") return fail(std::string(messages::legacyWorkspaceAdminOnly));
      // No other account can end up with this owner: a user named "operator" who is not the legacy
      // owner gets "account:operator".
      owner = "operator";
      legacyFound = true;
    }
    admin = admin || account.role == "admin";
    // The key is lower-case, while the identity keeps the user name as it was written in the file.
    logins.emplace(std::move(name), accountLogin{identity{account.username, account.role, std::move(owner)}, digest});
  }
  if (!admin) return fail(std::string(messages::accountsNeedAdmin));
  if (!legacyOwner.empty() && !legacyFound) return fail(std::string(messages::legacyWorkspaceAdminMissing));
  return logins;
}

std::optional<identity> accountLoginIdentity(const std::map<std::string, accountLogin>& logins,
                                             std::string_view username, std::string_view token) {
  auto it = logins.find(toLowerSimple(trimSpace(username)));
  const bool known = it != logins.end();
  const bool match = digestsEqual(sha256(token), known ? it->second.digest : dummyDigest());
  // `known` is tested as well as the match, so the end iterator is never dereferenced.
  if (!known || !match) return std::nullopt;
  return it->second.identity;
}

bool sharedTokenMatches(std::string_view configured, std::string_view submitted) {
  // Both sides are hashed first so that neither the place of the first
  // difference nor a difference in length shows in the time taken.
  return digestsEqual(sha256(configured), sha256(submitted)) && configured.size() == submitted.size();
}

bool secureRequest(const http::Request& r) {
  // The header counts only from a loopback peer, since a remote client could send it too.
  return loopback(r.remoteAddr()) && http::equalFold(r.header("X-Forwarded-Proto"), "https");
}

}  // namespace velk::workbench
