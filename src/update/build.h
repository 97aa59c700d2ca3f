// The settings of the build that the self-update rests on: the trusted
// key, where the release manifest lives, the one host that may serve it
// over plain HTTP, and the names of this build's platform.
#pragma once

#include <optional>
#include <string>

namespace velk::update {

struct BuildSettings {
  std::string publicKey;    // 64 hexadecimal characters, or empty
  std::string manifestURL;  // the default manifest location, or empty
  std::string updateHost;   // host (with port, if any) of the plain-HTTP manifest
  std::string os;           // "windows", "darwin" or "linux"
  std::string arch;         // "amd64", "arm64", "386" or "universal"
};

// The settings compiled into this program.
BuildSettings build();

// Replaces the compiled-in settings (test programs build other editions
// this way); nullopt restores them. Call before any check runs.
void setBuildForTesting(std::optional<BuildSettings> settings);

}  // namespace velk::update
