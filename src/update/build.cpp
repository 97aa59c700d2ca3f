/*
 * Hands out the build settings as a copy taken under a mutex: the replacement if one is set,
 * otherwise the values of the macros, which get defaults here when the build doesn't define them.
 */
#include "update/build.h"

#include <mutex>

#ifndef VELK_UPDATE_PUBLIC_KEY
#define VELK_UPDATE_PUBLIC_KEY ""
#endif
#ifndef VELK_MANIFEST_URL
#define VELK_MANIFEST_URL ""
#endif
#ifndef VELK_UPDATE_HOST
#define VELK_UPDATE_HOST ""
#endif
#ifndef VELK_UPDATE_OS
#define VELK_UPDATE_OS "linux"
#endif
#ifndef VELK_UPDATE_ARCH
#define VELK_UPDATE_ARCH "amd64"
#endif

namespace velk::update {

namespace {
std::mutex mu;
std::optional<BuildSettings> replaced;
}  // namespace

BuildSettings build() {
  std::lock_guard lock(mu);
  // The copy is made while the lock is held, so a concurrent replacement can't change it halfway.
  if (replaced) return *replaced;
  return {VELK_UPDATE_PUBLIC_KEY, VELK_MANIFEST_URL, VELK_UPDATE_HOST, VELK_UPDATE_OS, VELK_UPDATE_ARCH};
}

void setBuildForTesting(std::optional<BuildSettings> settings) {
  std::lock_guard lock(mu);
  replaced = std::move(settings);
}

}  // namespace velk::update
