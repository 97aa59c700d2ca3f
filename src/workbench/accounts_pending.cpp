// Stand-ins until the shared-token and accounts modes are built: start-up
// refuses both options instead of running with an unchecked access setting.
#include "workbench/accounts.h"

namespace velk::workbench {

Result<AccountsConfig> LoadAccounts(const std::string&) { return fail("当前构建尚不支持独立账号配置。"); }

Result<GeneratedToken> GenerateAccessToken() { return fail("当前构建尚不支持生成访问口令。"); }

Result<std::map<std::string, accountLogin>> configuredAccounts(const std::optional<AccountsConfig>& config) {
  if (!config) return std::map<std::string, accountLogin>{};
  return fail("当前构建尚不支持独立账号配置。");
}

}  // namespace velk::workbench
