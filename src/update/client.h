// The HTTP client of the self-update (libcurl): one GET, with redirects
// followed by this code, one by one, under the update redirect policy.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "update/manifest.h"

namespace velk::update {

// A handler stopped the transfer on purpose; fetch returns the handler's error.
inline constexpr ErrorTag errFetchEnough{"fetch stopped by handler"};

struct fetchHandler {
  // The final response's status and declared length (-1 when none), once
  // its headers are in; an error stops the transfer before any body byte.
  std::function<Status(int status, std::int64_t length)> onResponse;
  // Body bytes of the final response, as they arrive.
  std::function<Status(std::string_view chunk)> onBody;
};

// GET `url` with the extra header lines. A redirect is followed only from an
// "https" chain to "https" on the same host and port, without user
// information, at most four times; any other redirect fails with
// "更新服务重定向到未获信任的地址". No cookies are kept. The context bounds
// everything.
Status fetch(const Context& ctx, const std::string& url, const std::vector<std::string>& headers,
             const std::optional<ClientSettings>& settings, fetchHandler& handler);

}  // namespace velk::update
