// Signed release manifests for tests: a fixed Ed25519 key, manifest texts
// built field by field, and their envelopes.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "base/codec.h"
#include "base/ids.h"

namespace velk::testing {

// The same seed byte gives the same key pair in every run, and another byte gives a signer whose
// signatures do not fit this public key. The object owns key_ and frees it, so copying is
// disabled: two copies would free it twice.
class TestSigner {
 public:
  explicit TestSigner(char seedByte = 7) {
    // An Ed25519 private key is 32 raw bytes; here the seed byte is repeated 32 times.
    std::string seed(32, seedByte);
    key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
                                        seed.size());
    // OpenSSL reads the buffer's capacity from len and writes the used length back, so it must be
    // set before the call. The same holds in sign().
    std::size_t len = 32;
    publicKey_.resize(32);
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(publicKey_.data()), &len);
  }
  ~TestSigner() { EVP_PKEY_free(key_); }
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  const std::string& publicKey() const { return publicKey_; }
  std::string publicKeyHex() const { return hexEncode(publicKey_); }

  std::string sign(const std::string& message) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Ed25519 takes the whole message in one call and hashes it internally, so no digest is named
    // and there is no update step.
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_);
    std::size_t len = 64;
    std::string out(64, '\0');
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(out.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(md);
    return out;
  }

  // {"payload":..., "signature":...} over the payload.
  std::string envelope(const std::string& payload) const {
    // The signature covers the payload's own bytes, not their base64 form. Base64 has no
    // characters that JSON must escape, so plain joining is enough.
    return "{\"payload\":\"" + base64Encode(payload) + "\",\"signature\":\"" + base64Encode(sign(payload)) + "\"}";
  }

 private:
  EVP_PKEY* key_ = nullptr;
  std::string publicKey_;
};

// Numbers are kept as text too, so that a test can put a malformed value into the manifest. The
// default digest has the length of a SHA-256 in hex but belongs to no particular file; tests that
// download must set it and the size.
struct TestArtifact {
  std::string kind = "server";
  std::string os = "linux";
  std::string arch = "amd64";
  std::string minOS;
  std::string filename;  // empty: the rule's name
  std::string path;      // empty: the rule's path
  std::string sha256 = std::string(64, 'a');
  std::string size = "10";
};

struct TestManifest {
  std::string product = "Velk";
  std::string channel = "stable";
  std::string version = "1.0.6";
  std::string sequence = "7";
  // Both times are taken when the object is built, which keeps the manifest inside its period of
  // validity whenever the tests run.
  std::string publishedAt = formatRFC3339(currentTime() - std::chrono::hours(1));
  std::string expiresAt = formatRFC3339(currentTime() + std::chrono::hours(24));
  std::vector<TestArtifact> artifacts = {TestArtifact{}};
  std::string extra;  // appended inside the object, such as ,"x":1

  static std::string suffixFor(const TestArtifact& a) {
    const std::string p = a.kind + "/" + a.os + "/" + a.arch;
    if (p == "server/linux/amd64") return "linux-server-x64.tar.gz";
    if (p == "server/linux/arm64") return "linux-server-arm64.tar.gz";
    if (p == "server/windows/amd64") return "windows-server-x64.exe";
    if (p == "win7/windows/amd64") return "win7-browser-x64.exe";
    if (p == "desktop/darwin/universal") return "macos-desktop-universal.zip";
    if (p == "desktop/windows/amd64") return "windows-desktop-x64.exe";
    // An unlisted combination still gets a name, so a manifest for it can be written and signed.
    return "unknown";
  }
  // Worked out at each call, so a version set later changes the name: product Velk and version
  // 1.0.6 give Velk-1.0.6-linux-server-x64.tar.gz.
  std::string filenameOf(const TestArtifact& a) const {
    return a.filename.empty() ? product + "-" + version + "-" + suffixFor(a) : a.filename;
  }
  std::string pathOf(const TestArtifact& a) const {
    if (!a.path.empty()) return a.path;
    return (channel == "validation" ? "velk2/validation/" : "velk2/releases/") + version + "/" + filenameOf(a);
  }

  // Values are joined in without escaping, and sequence and size without quotes, so what a test
  // sets reaches the JSON as it stands. A quote inside a field would break the text.
  std::string text() const {
    std::string out = "{\"product\":\"" + product + "\",\"channel\":\"" + channel + "\",\"version\":\"" + version +
                      "\",\"sequence\":" + sequence + ",\"publishedAt\":\"" + publishedAt + "\",\"expiresAt\":\"" +
                      expiresAt + "\",\"artifacts\":[";
    for (std::size_t i = 0; i < artifacts.size(); ++i) {
      const TestArtifact& a = artifacts[i];
      if (i > 0) out += ",";
      out += "{\"kind\":\"" + a.kind + "\",\"os\":\"" + a.os + "\",\"arch\":\"" + a.arch + "\"";
      if (!a.minOS.empty()) out += ",\"minOS\":\"" + a.minOS + "\"";
      out += ",\"filename\":\"" + filenameOf(a) + "\",\"path\":\"" + pathOf(a) + "\",\"sha256\":\"" + a.sha256 +
             "\",\"size\":" + a.size + "}";
    }
    return out + "]" + extra + "}";
  }
};

}  // namespace velk::testing
