// The signed release manifest: its records, how it is fetched and checked,
// and the release offer that a successful check makes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/context.h"
#include "base/error.h"
#include "base/ids.h"
#include "base/record.h"

namespace velk::update {

// One release file of a manifest.
struct Artifact {
  std::string kind;
  std::string os;
  std::string arch;
  std::string minOS;
  std::string filename;
  std::string path;
  std::string sha256;
  std::int64_t size = 0;
};
BOOST_DESCRIBE_STRUCT(Artifact, (), (kind, os, arch, minOS, filename, path, sha256, size))

// The signed payload. The two times are kept as their texts for decoding
// and read into publishedTime and expiresTime right after.
struct Manifest {
  std::string product;
  std::string channel;
  std::string version;
  std::uint64_t sequence = 0;
  std::string publishedAt;
  std::string expiresAt;
  std::vector<Artifact> artifacts;

  SystemTime publishedTime{};  // the zero value when absent
  SystemTime expiresTime{};
};
BOOST_DESCRIBE_STRUCT(Manifest, (), (product, channel, version, sequence, publishedAt, expiresAt, artifacts))

// The envelope as it is fetched or uploaded; both members are base64.
struct signedManifest {
  std::string payload;
  std::string signature;
};
BOOST_DESCRIBE_STRUCT(signedManifest, (), (payload, signature))

// Settings of the HTTP client that are copied into every update client.
struct ClientSettings {
  std::string caFile;  // trusted root certificates in PEM; empty: the system's
};

// A byte source for staging (an uploaded file, a response body).
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // At most buf.size() bytes; 0 at the end.
  virtual Result<std::size_t> read(std::span<char> buf) = 0;
};

class Config;

// The release offer: made only by the verification and never changed.
class Available {
 public:
  // The JSON form of the status answer.
  struct view {
    std::string version;
    std::uint64_t sequence = 0;
    Artifact artifact;
  };

  const std::string& version() const { return version_; }
  std::uint64_t sequence() const { return sequence_; }
  const Artifact& artifact() const { return artifact_; }
  // The copy that every file check uses.
  const Artifact& verifiedArtifact() const { return verified_; }
  const std::string& manifestBytes() const { return manifest_; }
  const std::string& publicKey() const { return publicKey_; }
  const std::string& currentVersion() const { return currentVersion_; }
  const std::string& channel() const { return channel_; }
  const std::string& downloadURL() const { return download_; }
  const std::optional<ClientSettings>& client() const { return client_; }
  view publicView() const { return {version_, sequence_, artifact_}; }

  // Downloads the file and stages it under `folder`; the staged path.
  Result<std::string> Download(const Context& ctx, const std::string& folder) const;
  // Stages an uploaded stream under `folder`; the staged path.
  Result<std::string> StageOfflineReader(ByteReader& reader, const std::string& folder) const;
  // Checks a file on disk against the offer.
  Status VerifyArtifact(const std::string& path) const;
  // The parent side of the portable replacement; nothing means that the
  // update helper has accepted and the process must end.
  Status StartPortableUpdate(const std::string& stagedPath, std::span<const std::string> args) const;

  Result<std::string> stage(ByteReader& reader, const std::string& folder) const;

 private:
  friend class Config;
  Available() = default;

  std::string version_;
  std::uint64_t sequence_ = 0;
  Artifact artifact_;
  Artifact verified_;
  std::string manifest_;
  std::string publicKey_;
  std::string currentVersion_;
  std::string channel_;
  std::string download_;
  std::optional<ClientSettings> client_;
};
BOOST_DESCRIBE_STRUCT(Available::view, (), (version, sequence, artifact))

// A parsed manifest location.
struct endpoint {
  std::string scheme;    // lower case
  std::string hostPort;  // as written, port included
  std::string path;
};

// The settings of one check.
class Config {
 public:
  std::string ManifestURL;
  std::string Channel;
  std::string PublicKey;  // raw bytes
  std::string Kind;
  std::string CurrentVersion;
  std::uint64_t ConfirmedSequence = 0;
  std::string OSVersion;
  std::optional<ClientSettings> Client;

  // Fetches the manifest and verifies it; nullopt: no newer release.
  Result<std::optional<Available>> Check(const Context& ctx) const;
  // Verifies a manifest in memory against now and this build's platform.
  Result<std::optional<Available>> VerifyManifest(std::string_view bytes) const;
  Result<std::optional<Available>> verifyManifest(std::string_view bytes, SystemTime now, std::string_view os,
                                                  std::string_view arch) const;
  Result<std::string> expectedChannel(const std::optional<endpoint>& location) const;
};

inline constexpr std::size_t maxManifestBytes = 262144;
inline constexpr std::int64_t maxArtifactSize = std::int64_t{1} << 32;

Status validateManifest(const Manifest& manifest, SystemTime now);
Result<std::string> artifactFilename(std::string_view product, std::string_view version, std::string_view kind,
                                     std::string_view os, std::string_view arch);
std::string ReleasePathForChannel(std::string_view channel, std::string_view version, std::string_view filename);

struct versionTriple {
  std::uint32_t major = 0, minor = 0, patch = 0;
};
Result<versionTriple> parseVersion(std::string_view text);
Result<versionTriple> parseOSVersion(std::string_view text);
// Negative, zero or positive as a is lower, equal or higher than b.
int versionOrder(const versionTriple& a, const versionTriple& b);

// Strict decoding: unknown keys refused, nothing but white space after the value.
template <class T>
Status decodeJSON(std::string_view bytes, T& record);
Status decodeJSONValue(std::string_view bytes, json::Value& out);

Result<endpoint> manifestEndpoint(std::string_view text);
// The local system version "major.minor.build", or empty.
std::string platformVersion();

// Ed25519 (RFC 8032, pure) check of a signature over the message.
bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

template <class T>
Status decodeJSON(std::string_view bytes, T& record) {
  json::Value value;
  if (auto st = decodeJSONValue(bytes, value); !st) return st;
  auto decoded = json::fromValue<T>(std::move(value), json::DecodeOptions{.refuseUnknown = true});
  if (!decoded) return fail(decoded.error());
  record = std::move(*decoded);
  return {};
}

}  // namespace velk::update

template <>
struct velk::json::RecordRules<velk::update::Artifact> {
  static constexpr MemberRule rules[] = {{"minOS", Omit::whenEmpty}};
};
