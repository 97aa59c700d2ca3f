/*
 * Turns a signed manifest into a release offer, or into nothing when no newer release exists.
 * Check fetches the bytes and hands them to VerifyManifest, which adds the clock and platform and
 * calls verifyManifest. There the envelope is decoded, the signature checked over the raw payload,
 * and only then is the payload parsed, validated and matched against the channel, sequence,
 * running version and platform. The order matters: later steps dereference versions that
 * validateManifest has already proved parseable. The small parsers and name builders above it are
 * shared by these checks.
 */
#include "update/manifest.h"

#include <openssl/evp.h>
#include <sys/utsname.h>

#include <boost/url/parse.hpp>
#include <boost/url/src.hpp>  // Boost.URL compiled here, header-only

#include <charconv>
#include <chrono>
#include <set>

#include "base/codec.h"
#include "base/json.h"
#include "base/unicode.h"
#include "update/build.h"
#include "update/client.h"
#include "update/messages.h"

namespace velk::update {

namespace {

constexpr std::string_view stablePath = "/velk2/channels/stable.json";
constexpr std::string_view validationPath = "/velk2/channels/validation.json";

// The whole path has to match; an empty result means that the address says nothing about the
// channel.
std::string_view channelFromPath(std::string_view path) {
  if (path == stablePath) return "stable";
  if (path == validationPath) return "validation";
  return {};
}

struct suffixRow {
  std::string_view kind;
  std::string_view platform;
  std::string_view suffix;
};
// The accepted combinations of kind and platform, each with the end of its file name. A target
// without a row here can be neither named nor validated.
constexpr suffixRow suffixes[] = {
    {"desktop", "windows/amd64", "windows-desktop-x64.exe"},
    {"desktop", "windows/arm64", "windows-desktop-arm64.exe"},
    {"desktop", "darwin/universal", "macos-desktop-universal.zip"},
    {"desktop", "linux/amd64", "linux-desktop-x64.deb"},
    {"desktop", "linux/arm64", "linux-desktop-arm64.deb"},
    {"win7", "windows/386", "win7-browser-x86.exe"},
    {"win7", "windows/amd64", "win7-browser-x64.exe"},
    {"server", "windows/amd64", "windows-server-x64.exe"},
    {"server", "linux/amd64", "linux-server-x64.tar.gz"},
    {"server", "linux/arm64", "linux-server-arm64.tar.gz"},
};

// Nine digits give at most 999999999, which fits in 32 bits, so from_chars can't overflow and its
// result needs no check. "0" passes; "", "01" and "1a" don't.
Result<std::uint32_t> versionComponent(std::string_view part) {
  // A decimal number without leading zeros, at most nine digits.
  bool ok = !part.empty() && part.size() <= 9 && (part == "0" || part.front() != '0');
  for (char c : part) ok = ok && c >= '0' && c <= '9';
  if (!ok) return fail("invalid version component");
  std::uint32_t value = 0;
  std::from_chars(part.data(), part.data() + part.size(), value);
  return value;
}

// Splits at each dot and keeps empty parts, so "1..2", "1.2." and "" fail in versionComponent.
// Without exactlyThree, missing parts count as zero: "10.4" becomes 10, 4, 0.
Result<versionTriple> readVersion(std::string_view text, bool exactlyThree) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (exactlyThree && parts.size() != 3) return fail("expected a three-part release version");
  if (parts.size() > 3) return fail("invalid system version");
  std::uint32_t numbers[3] = {0, 0, 0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = versionComponent(parts[i]);
    if (!n) return fail(n.error());
    numbers[i] = *n;
  }
  return versionTriple{numbers[0], numbers[1], numbers[2]};
}

}  // namespace

Result<versionTriple> parseVersion(std::string_view text) { return readVersion(text, true); }
Result<versionTriple> parseOSVersion(std::string_view text) { return readVersion(text, false); }

// Compares numbers, not text, so 1.10.0 is higher than 1.9.9.
int versionOrder(const versionTriple& a, const versionTriple& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return 0;
}

// The one source of file names: "Velk", "1.2.3", "server", "linux", "amd64" give
// "Velk-1.2.3-linux-server-x64.tar.gz". validateManifest rebuilds names with it and compares them
// with those in the manifest.
Result<std::string> artifactFilename(std::string_view product, std::string_view version, std::string_view kind,
                                     std::string_view os, std::string_view arch) {
  if (auto v = parseVersion(version); !v) return fail(v.error());
  const std::string platform = std::string(os) + "/" + std::string(arch);
  for (const suffixRow& row : suffixes) {
    if (row.kind == kind && row.platform == platform) {
      return std::string(product) + "-" + std::string(version) + "-" + std::string(row.suffix);
    }
  }
  return fail(std::string(messages::unsupportedTarget));
}

// The result has no leading slash, since verifyManifest puts one between host and path. Any
// channel but "validation" gets the release folder; validateManifest refuses unknown channels
// before calling this.
std::string ReleasePathForChannel(std::string_view channel, std::string_view version, std::string_view filename) {
  const std::string_view folder = channel == "validation" ? "velk2/validation/" : "velk2/releases/";
  return std::string(folder) + std::string(version) + "/" + std::string(filename);
}

Status decodeJSONValue(std::string_view bytes, json::Value& out) {
  auto value = json::parse(bytes);
  if (!value) {
    // Data after the value gets a message of its own; other parse errors pass through unchanged.
    // On failure `out` is left as it was.
    if (isError(value.error(), json::errJSONTrailing)) return fail("unexpected trailing JSON data");
    return fail(value.error());
  }
  out = std::move(*value);
  return {};
}

// User information and fragments are refused for both schemes. The scheme is lowered so that it
// can be compared with literals, here and in later users of the endpoint.
Result<endpoint> manifestEndpoint(std::string_view text) {
  const Error invalid{std::string(messages::manifestAddressInvalid)};
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed || parsed->host().empty() || parsed->has_userinfo() || parsed->has_fragment()) return fail(invalid);
  endpoint out;
  out.scheme = toLowerASCII(std::string_view(parsed->scheme()));
  out.hostPort = std::string(parsed->encoded_host_and_port());
  out.path = std::string(parsed->encoded_path());
  // HTTPS is accepted with any host, path and query.
  if (out.scheme == "https") return out;
  // Plain HTTP only for the signed channel documents of the built-in host,
  // written in exactly one way.
  if (out.scheme == "http" && equalFoldASCII(out.hostPort, build().updateHost) && !build().updateHost.empty() &&
      !channelFromPath(out.path).empty() && !parsed->has_query()) {
    return out;
  }
  return fail(std::string(messages::httpManifestAddressOnly));
}

// A known channel path decides the channel, and a configured Channel may only agree with it. With
// any other address, or none, the configured value counts, or "stable" when it is empty.
Result<std::string> Config::expectedChannel(const std::optional<endpoint>& location) const {
  std::string channel;
  if (location && !channelFromPath(location->path).empty()) {
    channel = std::string(channelFromPath(location->path));
    if (!Channel.empty() && Channel != channel) return fail(std::string(messages::channelAddressMismatch));
  } else {
    channel = Channel.empty() ? "stable" : Channel;
  }
  if (channel != "stable" && channel != "validation") return fail(std::string(messages::channelInvalid));
  return channel;
}

// The two time fields must have been filled from their texts before this call, as verifyManifest
// does; otherwise they are zero and the manifest is refused.
Status validateManifest(const Manifest& m, SystemTime now) {
  if ((m.product != "Velk" && m.product != "Velk2") || (m.channel != "stable" && m.channel != "validation")) {
    return fail(std::string(messages::manifestProductMismatch));
  }
  if (!parseVersion(m.version)) return fail(std::string(messages::manifestVersionInvalid));
  const SystemTime zero{};
  // A publication time up to 300 seconds ahead is accepted, to allow for a local clock that runs
  // behind. Expiry has no such leeway: a manifest expiring exactly now is already refused.
  if (m.sequence == 0 || m.publishedTime == zero || m.publishedTime > now + std::chrono::seconds(300) ||
      m.expiresTime <= m.publishedTime || m.expiresTime <= now) {
    return fail(std::string(messages::manifestTimeInvalid));
  }
  // Ten is also the number of rows in the suffix table, and as repeated names are refused below, a
  // longer list could not pass anyway. Adding a row means raising this limit.
  if (m.artifacts.empty() || m.artifacts.size() > 10) return fail(std::string(messages::manifestFileCountInvalid));
  std::set<std::string> seen;
  for (const Artifact& a : m.artifacts) {
    const Error identity{std::string(messages::manifestFileIdentityInvalid)};
    // Name and path are recomputed from the other fields and must match exactly, so a manifest
    // can't point to a file outside its own version folder. As a name follows from kind and
    // platform, a repeated name means a repeated target.
    auto name = artifactFilename(m.product, m.version, a.kind, a.os, a.arch);
    if (!name || *name != a.filename || seen.contains(*name)) return fail(identity);
    if (a.path != ReleasePathForChannel(m.channel, m.version, *name)) return fail(identity);
    // A SHA-256 digest is 32 bytes, so 64 hexadecimal characters.
    auto digest = hexDecode(a.sha256);
    if (!digest || digest->size() != 32) return fail(identity);
    if (a.size < 1 || a.size > maxArtifactSize) return fail(identity);
    // An empty minOS means no minimum. Checking the rest here lets verifyManifest dereference the
    // parsed value without a test.
    if (!a.minOS.empty() && !parseOSVersion(a.minOS)) return fail(std::string(messages::manifestMinimumOSInvalid));
    seen.insert(*name);
  }
  return {};
}

// Takes raw bytes, not hexadecimal or base64. Ed25519 hashes internally, so no digest is named and
// the message goes through in one call. OpenSSL may return negative values on errors, hence the
// comparisons with 1.
bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(publicKey.data()), 32);
  if (key == nullptr) return false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = md != nullptr && EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  return ok;
}

Result<std::optional<Available>> Config::VerifyManifest(std::string_view bytes) const {
  const BuildSettings b = build();
  return verifyManifest(bytes, currentTime(), b.os, b.arch);
}

Result<std::optional<Available>> Config::verifyManifest(std::string_view bytes, SystemTime now, std::string_view os,
                                                        std::string_view arch) const {
  if (PublicKey.size() != 32) return fail(std::string(messages::releaseKeyMissing));
  if (bytes.size() > maxManifestBytes) return fail(std::string(messages::manifestTooLarge));
  std::optional<endpoint> location;
  if (!ManifestURL.empty()) {
    auto parsed = manifestEndpoint(ManifestURL);
    if (!parsed) return fail(parsed.error());
    location = std::move(*parsed);
  }
  auto channel = expectedChannel(location);
  if (!channel) return fail(channel.error());

  signedManifest envelope;
  if (auto st = decodeJSON(bytes, envelope); !st) return fail(st.error().wrap(messages::readingManifestSignature));
  auto payload = base64Decode(envelope.payload);
  auto signature = base64Decode(envelope.signature);
  if (!payload || !signature)
    return fail(Error(std::string(messages::signatureNotBase64)).wrap(messages::readingManifestSignature));
  // The signature covers the decoded payload bytes exactly, so they are checked before being
  // parsed; reformatted JSON would not verify.
  if (!verifyEd25519(PublicKey, *payload, *signature)) return fail(std::string(messages::manifestSignatureInvalid));

  Manifest m;
  if (auto st = decodeJSON(*payload, m); !st) return fail(st.error().wrap(messages::readingSignedManifest));
  for (auto [text, time] : {std::pair{&m.publishedAt, &m.publishedTime}, std::pair{&m.expiresAt, &m.expiresTime}}) {
    // An absent time stays zero, and validateManifest then reports it as an invalid time.
    if (text->empty()) continue;
    auto t = parseRFC3339(*text);
    if (!t) return fail(Error(messages::timeNotRFC3339(*text)).wrap(messages::readingSignedManifest));
    *time = *t;
  }
  if (auto st = validateManifest(m, now); !st) return fail(st.error());
  // A valid signature isn't enough: a signed validation manifest is refused when stable is
  // expected.
  if (m.channel != *channel) return fail(std::string(messages::manifestChannelMismatch));
  // An equal sequence passes, so the manifest confirmed last can be read again; only an older one
  // is refused.
  if (m.sequence < ConfirmedSequence) return fail(std::string(messages::manifestSequenceBehind));
  auto running = parseVersion(CurrentVersion);
  if (!running) return fail(std::string(messages::runningVersionInvalid));
  // An equal or lower version ends here without an error, before the artifact search, so an
  // up-to-date program doesn't fail because the manifest lacks its platform.
  if (versionOrder(*parseVersion(m.version), *running) <= 0) return std::optional<Available>();

  std::string effectiveArch(arch);
  // The desktop file for macOS is listed once, as "universal", so both processor names have to be
  // mapped to it before the search.
  if (Kind == "desktop" && os == "darwin" && (arch == "arm64" || arch == "amd64")) effectiveArch = "universal";
  const Artifact* chosen = nullptr;
  for (const Artifact& a : m.artifacts) {
    if (a.kind == Kind && a.os == os && a.arch == effectiveArch) {
      chosen = &a;
      break;
    }
  }
  if (chosen == nullptr) return fail(std::string(messages::noMatchingArtifact));
  if (!chosen->minOS.empty()) {
    // The configured version takes precedence over the one read from the system. If neither yields
    // a readable version, a release that states a minimum is refused rather than offered.
    const std::string local = OSVersion.empty() ? platformVersion() : OSVersion;
    auto have = parseOSVersion(local);
    if (!have) return fail(std::string(messages::osVersionUnknown));
    if (versionOrder(*have, *parseOSVersion(chosen->minOS)) < 0) {
      return fail(messages::needsOSVersion(os, chosen->minOS));
    }
  }

  Available offer;
  offer.version_ = m.version;
  offer.sequence_ = m.sequence;
  offer.artifact_ = *chosen;
  offer.verified_ = *chosen;
  offer.manifest_ = std::string(bytes);
  offer.publicKey_ = PublicKey;
  offer.currentVersion_ = CurrentVersion;
  offer.channel_ = *channel;
  offer.client_ = Client;
  if (location) offer.download_ = location->scheme + "://" + location->hostPort + "/" + chosen->path;
  return std::optional<Available>(std::move(offer));
}

Result<std::optional<Available>> Config::Check(const Context& parent) const {
  if (PublicKey.size() != 32) return fail(std::string(messages::releaseKeyMissing));
  auto location = manifestEndpoint(ManifestURL);
  if (!location) return fail(location.error());
  // Twelve seconds cover the whole fetch, redirects included, not each request.
  Context ctx = parent.withTimeout(std::chrono::seconds(12));
  std::string body;
  fetchHandler handler;
  std::optional<int> status;
  handler.onResponse = [&](int code, std::int64_t) -> Status {
    status = code;
    // The special tag marks a deliberate stop, so the code below can report the HTTP status
    // instead of a transfer failure.
    if (code != 200) return fail(errFetchEnough, "status");
    return {};
  };
  handler.onBody = [&](std::string_view chunk) -> Status {
    // One byte past the limit is kept, so that the verification sees the
    // document as too large; the rest is not read.
    const std::size_t room = maxManifestBytes + 1 - body.size();
    body.append(chunk.substr(0, std::min(room, chunk.size())));
    if (body.size() > maxManifestBytes) return fail(errFetchEnough, "enough");
    return {};
  };
  const std::vector<std::string> headers = {"Accept: application/json", "Cache-Control: no-cache"};
  Status st = fetch(ctx, ManifestURL, headers, Client, handler);
  // A deliberate stop is no failure yet: it means either a status other than 200, reported next,
  // or an oversized body, which verifyManifest refuses.
  if (!st && !isError(st.error(), errFetchEnough)) return fail(st.error());
  if (status.value_or(0) != 200) return fail(messages::manifestHTTPStatus(status.value_or(0)));
  return VerifyManifest(body);
}

// The result has a form that parseOSVersion accepts: "5.15.0-91-generic" gives "5.15.0", and
// "6.8-rc1" stops at the dash and is padded to "6.8.0". Leading zeros are dropped because
// versionComponent refuses them.
std::string platformVersion() {
  utsname u{};
  if (::uname(&u) != 0) return {};
  // The kernel release, read up to its first three numeric parts.
  std::string_view release(u.release);
  std::string out;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 3 && i < release.size() && release[i] >= '0' && release[i] <= '9') {
    std::size_t start = i;
    while (i < release.size() && release[i] >= '0' && release[i] <= '9') ++i;
    if (parts > 0) out.push_back('.');
    std::string_view digits = release.substr(start, i - start);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    out.append(digits);
    ++parts;
    if (i < release.size() && release[i] == '.') ++i;
    else break;
  }
  // A release that doesn't start with a digit has no parts and stays empty instead of becoming
  // zeros, so the caller can tell that the version is unknown.
  while (parts < 3 && parts > 0) {
    out.append(".0");
    ++parts;
  }
  return out;
}

}  // namespace velk::update
