/*
 * Turns a matching login into an entry of an in-memory map and resolves ids against that map until
 * the entry expires or is logged out. The three methods share the map under mu_. No timer clears
 * it: an expired entry goes when it is looked up or at the next successful login.
 */
#include "workbench/sessions.h"

#include "workbench/messages.h"
#include "workbench/problems.h"

namespace velk::workbench {

identity Sessions::find(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return {};
  if (it->second.expires > currentTime()) return it->second.identity;
  sessions_.erase(it);
  return {};
}

Result<Sessions::Opened> Sessions::login(std::string_view username, std::string_view token,
                                         std::optional<std::string> previous) {
  std::optional<identity> who;
  if (accountsMode()) {
    who = accountLoginIdentity(accounts_, username, token);
  } else if (sharedTokenMatches(accessToken_, token)) {
    who = identity{"operator", "admin", "operator"};
  }
  // A refused login returns before the map is touched, so the caller's previous session stays
  // usable.
  if (!who) return fail(errLoginRequired, std::string(messages::loginRefused));

  Opened opened{*who, newID(), currentTime() + sessionLifetime};
  std::lock_guard lock(mu_);
  const SystemTime now = currentTime();
  std::erase_if(sessions_, [&](const auto& entry) { return entry.second.expires <= now; });
  if (previous) sessions_.erase(*previous);
  sessions_[opened.id] = session{opened.who, opened.expires};
  return opened;
}

void Sessions::logout(std::string_view id) {
  std::lock_guard lock(mu_);
  if (auto it = sessions_.find(id); it != sessions_.end()) sessions_.erase(it);
}

}  // namespace velk::workbench
