// The login sessions, kept in memory only, and the logins that open them.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/ids.h"
#include "workbench/accounts.h"
#include "workbench/identity.h"

namespace velk::workbench {

class Sessions {
 public:
  Sessions(std::string accessToken, std::map<std::string, accountLogin> accounts)
      : accessToken_(std::move(accessToken)), accounts_(std::move(accounts)) {}

  bool accountsMode() const { return !accounts_.empty(); }
  // True in shared-token and accounts mode.
  bool needed() const { return !accessToken_.empty() || accountsMode(); }

  // The identity of a live session; empty for an unknown or expired one
  // (which goes).
  identity find(std::string_view id);

  struct Opened {
    identity who;
    std::string id;
    SystemTime expires;
  };
  // Checks the login of the mode and opens a session in place of the
  // caller's previous one; errLoginRequired when the login does not match.
  Result<Opened> login(std::string_view username, std::string_view token, std::optional<std::string> previous);
  void logout(std::string_view id);

 private:
  const std::string accessToken_;
  const std::map<std::string, accountLogin> accounts_;
  std::mutex mu_;  // guards sessions_; never held with the repository's
  std::map<std::string, session, std::less<>> sessions_;
};

}  // namespace velk::workbench
