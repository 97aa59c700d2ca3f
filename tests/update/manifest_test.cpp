// Manifest verification with real Ed25519 signatures: each refusal in its
// order, the time window, sequences and versions, the choice of the file,
// and the manifest locations and channels.
#include <gtest/gtest.h>

#include "update/build.h"
#include "update/manifest.h"
#include "update_support.h"

namespace velk::update {
namespace {

using testing::TestArtifact;
using testing::TestManifest;
using testing::TestSigner;

// Defaults that suit each other: the machine is a linux/amd64 server at 1.0.5, and an unchanged
// TestManifest offers 1.0.6 with sequence 7 for that target. googletest builds a new fixture for
// each test, so changes to config_ end with the test but carry over from one step to the next
// inside it.
class ManifestCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The build settings live outside the fixture, so TearDown has to undo them. The host named
    // here is the one that plain HTTP manifest addresses are later held to.
    setBuildForTesting(BuildSettings{"", "", "update.velk.test", "linux", "amd64"});
    config_.PublicKey = signer_.publicKey();
    config_.Kind = "server";
    config_.CurrentVersion = "1.0.5";
  }
  void TearDown() override { setBuildForTesting(std::nullopt); }

  // The system and architecture are passed in rather than read from the machine, so a test can ask
  // as another platform.
  Result<std::optional<Available>> verify(const std::string& bytes, std::string_view os = "linux",
                                          std::string_view arch = "amd64") {
    return config_.verifyManifest(bytes, currentTime(), os, arch);
  }
  // Folds a result into one string. "(accepted)" also covers a success without an offer, so a test
  // that cares about the offer must look at has_value() itself.
  std::string refusal(const std::string& bytes) {
    auto r = verify(bytes);
    return r ? std::string("(accepted)") : r.error().message();
  }
  // Signs with the key that config_ trusts, so a refusal comes from the contents and not from the
  // signature.
  std::string refusal(const TestManifest& m) { return refusal(signer_.envelope(m.text())); }

  TestSigner signer_;
  Config config_;
};

TEST_F(ManifestCheck, AVerifiedManifestMakesTheOffer) {
  // The port must survive into the download address, while the query and the channel path are
  // replaced by the artifact's path.
  config_.ManifestURL = "https://mirror.example:8443/velk2/channels/stable.json?x=1";
  TestManifest m;
  // The matching entry comes second, so picking the first one would fail.
  m.artifacts = {TestArtifact{.kind = "win7", .os = "windows", .arch = "amd64"}, TestArtifact{}};
  const std::string bytes = signer_.envelope(m.text());
  auto offer = verify(bytes);
  ASSERT_TRUE(offer) << offer.error().message();
  ASSERT_TRUE(offer->has_value());
  const Available& a = **offer;
  EXPECT_EQ(a.version(), "1.0.6");
  EXPECT_EQ(a.sequence(), 7u);
  EXPECT_EQ(a.artifact().filename, "Velk-1.0.6-linux-server-x64.tar.gz");
  EXPECT_EQ(a.verifiedArtifact().path, "velk2/releases/1.0.6/Velk-1.0.6-linux-server-x64.tar.gz");
  // The whole signed envelope is kept byte for byte, not just its decoded payload, so it can be
  // verified again.
  EXPECT_EQ(a.manifestBytes(), bytes);
  EXPECT_EQ(a.channel(), "stable");
  EXPECT_EQ(a.downloadURL(), "https://mirror.example:8443/velk2/releases/1.0.6/Velk-1.0.6-linux-server-x64.tar.gz");
  EXPECT_EQ(json::encodeRecord(a.publicView()),
            "{\"version\":\"1.0.6\",\"sequence\":7,\"artifact\":{\"kind\":\"server\",\"os\":\"linux\",\"arch\":"
            "\"amd64\",\"filename\":\"Velk-1.0.6-linux-server-x64.tar.gz\",\"path\":\"velk2/releases/1.0.6/"
            "Velk-1.0.6-linux-server-x64.tar.gz\",\"sha256\":\"" +
                std::string(64, 'a') + "\",\"size\":10}}");
}

TEST_F(ManifestCheck, RefusalsComeInTheirOrder) {
  // Each case breaks one step and every later one, so only the first shows.
  TestManifest good;
  const std::string valid = signer_.envelope(good.text());
  EXPECT_EQ(refusal(valid), "(accepted)");

  // A copy, so the fixture keeps its good key. 31 bytes is one short of an Ed25519 key, and the
  // 300000 bytes of input are over the size limit too; the key message shows that the key is
  // looked at first.
  Config noKey = config_;
  noKey.PublicKey = std::string(31, 'k');
  EXPECT_EQ(noKey.verifyManifest(std::string(300000, ' '), currentTime(), "linux", "amd64").error().message(),
            "未配置可信的更新公钥");
  // One byte over the limit of 262144. Blanks are no JSON either, so the size is judged before any
  // parsing.
  EXPECT_EQ(refusal(std::string(262145, ' ')), "更新清单过大");

  config_.ManifestURL = "http://elsewhere.test/velk2/channels/stable.json";
  EXPECT_EQ(refusal("not json"), "HTTP 更新地址必须是Ornat指定的签名清单地址");
  config_.ManifestURL = "https://a.test/velk2/channels/validation.json";
  // The address names one channel and the configuration the other. This is refused before the
  // manifest is read, as the unparsable input shows.
  config_.Channel = "stable";
  EXPECT_EQ(refusal("not json"), "配置的更新通道与清单地址不匹配");
  config_.ManifestURL.clear();
  config_.Channel = "beta";
  EXPECT_EQ(refusal("not json"), "配置的更新通道无效");
  // Address and channel must both be empty from here on, or the cases below would stop at the
  // channel check and never reach the envelope.
  config_.Channel.clear();

  EXPECT_TRUE(refusal("not json").starts_with("读取更新清单签名: "));
  // Swaps the closing brace for one more field. The result is still well-formed JSON, so it is the
  // unknown key that is refused.
  EXPECT_TRUE(refusal(valid.substr(0, valid.size() - 1) + ",\"extra\":1}").starts_with("读取更新清单签名: "));
  // A second JSON value after the envelope is refused, while blanks alone are allowed, as
  // SizeLimitIsInclusive relies on.
  EXPECT_EQ(refusal(valid + " {}"), "读取更新清单签名: unexpected trailing JSON data");

  const std::string payload = good.text();
  // Joins any payload with any signature, which envelope() cannot do because it signs what it is
  // given.
  auto withSignature = [&](const std::string& p, const std::string& sig) {
    return "{\"payload\":\"" + base64Encode(p) + "\",\"signature\":\"" + base64Encode(sig) + "\"}";
  };
  // An Ed25519 signature has 64 bytes; this one is cut to 63.
  EXPECT_EQ(refusal(withSignature(payload, signer_.sign(payload).substr(0, 63))), "更新清单签名无效");
  std::string changed = payload;
  // Turns the first "1.0.6" into "2.0.6". The payload stays well formed, so only the signature can
  // give the change away.
  changed[changed.find("1.0.6")] = '2';
  EXPECT_EQ(refusal(withSignature(changed, signer_.sign(payload))), "更新清单签名无效");
  TestSigner other(9);
  EXPECT_EQ(refusal(other.envelope(payload)), "更新清单签名无效");

  TestManifest unknownKey;
  // The extra key is signed along with the rest, so the signature holds and the strict decoding of
  // the payload refuses it.
  unknownKey.extra = ",\"note\":\"x\"";
  EXPECT_TRUE(refusal(unknownKey).starts_with("读取已签名清单: "));
  TestManifest badTime;
  // Text that is no time fails while decoding, so the message is the one for reading and not the
  // one for the time window.
  badTime.publishedAt = "yesterday";
  EXPECT_TRUE(refusal(badTime).starts_with("读取已签名清单: "));

  TestManifest product;
  product.product = "velk";
  EXPECT_EQ(refusal(product), "更新清单产品或通道不匹配");
  TestManifest version;
  version.version = "1.0";
  EXPECT_EQ(refusal(version), "更新清单版本号无效");
  TestManifest sequence;
  // Zero is no valid sequence, and it shares its message with the time window.
  sequence.sequence = "0";
  EXPECT_EQ(refusal(sequence), "更新清单时间或发布序号无效，请检查系统时钟");
  TestManifest none;
  none.artifacts.clear();
  EXPECT_EQ(refusal(none), "更新清单文件数量无效");
  TestManifest eleven;
  // Eleven equal entries would also fail as duplicates; the message about the number shows that
  // they are counted first.
  eleven.artifacts.assign(11, TestArtifact{});
  EXPECT_EQ(refusal(eleven), "更新清单文件数量无效");
  TestManifest minOS;
  minOS.artifacts[0].minOS = "01";
  EXPECT_EQ(refusal(minOS), "更新清单中的最低系统版本无效");

  TestManifest validation;
  // With neither an address nor a channel configured, this machine expects "stable", so a properly
  // signed validation manifest is still refused.
  validation.channel = "validation";
  EXPECT_EQ(refusal(validation), "更新清单与本机更新通道不匹配");
  // The manifest has sequence 7. Below a confirmed 8 it is refused, but equal to a confirmed 7 it
  // passes, so the same release can be read again.
  config_.ConfirmedSequence = 8;
  EXPECT_EQ(refusal(good), "更新清单的发布序号低于本机已确认的序号");
  config_.ConfirmedSequence = 7;
  EXPECT_EQ(refusal(good), "(accepted)");
  config_.CurrentVersion = "1.0";
  EXPECT_EQ(refusal(good), "本机版本号无效");
  // Put back, or the next case would stop at the local version instead of the missing file.
  config_.CurrentVersion = "1.0.5";
  TestManifest elsewhere;
  elsewhere.artifacts = {TestArtifact{.kind = "win7", .os = "windows", .arch = "amd64"}};
  EXPECT_EQ(refusal(elsewhere), "清单中没有匹配当前发行版、系统和架构的文件");
}

TEST_F(ManifestCheck, SizeLimitIsInclusive) {
  std::string bytes = signer_.envelope(TestManifest{}.text());
  // Pads with blanks to exactly 262144 bytes, the largest size still read.
  bytes.append(262144 - bytes.size(), ' ');
  EXPECT_EQ(refusal(bytes), "(accepted)");
}

TEST_F(ManifestCheck, TimeWindowAllowsFiveMinutesOfSkew) {
  // verify() reads the clock again a little later. The cases therefore stay 60 seconds away from
  // the 300 second limit: 240 passes and 360 fails, however slow the run.
  const SystemTime now = currentTime();
  struct Case {
    std::chrono::seconds published;
    std::chrono::seconds expires;
    bool accepted;
  } cases[] = {
      {std::chrono::seconds(240), std::chrono::seconds(3600), true},
      {std::chrono::seconds(360), std::chrono::seconds(3600), false},
      {std::chrono::seconds(-60), std::chrono::seconds(-60), false},    // expires equals published
      {std::chrono::seconds(-7200), std::chrono::seconds(-10), false},  // expired
  };
  for (const Case& c : cases) {
    TestManifest m;
    m.publishedAt = formatRFC3339(now + c.published);
    m.expiresAt = formatRFC3339(now + c.expires);
    EXPECT_EQ(refusal(m) == "(accepted)", c.accepted) << m.publishedAt << " " << refusal(m);
    if (!c.accepted) {
      EXPECT_EQ(refusal(m), "更新清单时间或发布序号无效，请检查系统时钟");
    }
  }
  TestManifest missing;
  // An empty time gets as far as the window check, unlike "yesterday", which already fails in
  // decoding.
  missing.publishedAt.clear();
  EXPECT_EQ(refusal(missing), "更新清单时间或发布序号无效，请检查系统时钟");
}

TEST_F(ManifestCheck, NoOfferUnlessTheVersionIsHigher) {
  // 0.9.99 has the larger last part but is still lower, because the earlier parts decide.
  for (std::string version : {"1.0.5", "1.0.4", "0.9.99"}) {
    TestManifest m;
    m.version = version;
    // A sequence far above the default, to show that it does not bring about an offer by itself.
    m.sequence = "99";
    auto r = verify(signer_.envelope(m.text()));
    ASSERT_TRUE(r) << version << ": " << r.error().message();
    // An old version is no error: the result succeeds and holds no offer.
    EXPECT_FALSE(r->has_value()) << version;
  }
}

TEST_F(ManifestCheck, EntriesAreCheckedOneByOne) {
  const std::string identity = "更新清单中的文件身份、路径、大小或摘要无效";
  // Each row changes the default entry and leaves the rest valid. Upper-case digests pass. The
  // size may be 1 to 4294967296 bytes, so one more is refused. 62 hex digits are too short, and 64
  // times "g" is no hex. The file name and path must be exactly those of the release, without a
  // leading slash, and darwin has no server edition.
  struct Case {
    TestArtifact artifact;
    std::string want;
  } cases[] = {
      {{.sha256 = std::string(64, 'A')}, "(accepted)"},
      {{.size = "4294967296"}, "(accepted)"},
      {{.size = "0"}, identity},
      {{.size = "-1"}, identity},
      {{.size = "4294967297"}, identity},
      {{.sha256 = std::string(62, 'a')}, identity},
      {{.sha256 = std::string(64, 'g')}, identity},
      {{.filename = "Velk-1.0.6-linux-server-x64.tgz"}, identity},
      {{.path = "/velk2/releases/1.0.6/Velk-1.0.6-linux-server-x64.tar.gz"}, identity},
      {{.kind = "server", .os = "darwin", .arch = "amd64"}, identity},
  };
  for (const Case& c : cases) {
    TestManifest m;
    m.artifacts = {c.artifact};
    EXPECT_EQ(refusal(m), c.want) << m.text();
  }
  TestManifest twice;
  // Each entry is fine alone; together they name the same target twice.
  twice.artifacts = {TestArtifact{}, TestArtifact{}};
  EXPECT_EQ(refusal(twice), identity);
}

TEST_F(ManifestCheck, MinimumSystemVersion) {
  // Missing parts count as zero, so "10" means 10.0.0 and 10.0.17763 satisfies it. A local version
  // that cannot be parsed, here with four parts, leads to a refusal and is not taken as new
  // enough.
  struct Case {
    std::string minOS;
    std::string local;
    std::string want;
  } cases[] = {
      {"10", "10.0.17763", "(accepted)"},
      {"10.0.19041", "10.0.17763", "更新需要 linux 10.0.19041 或更高版本"},
      {"10.0.19041", "10.0.19041", "(accepted)"},
      {"6.1", "1.2.3.4", "无法确认本机系统版本是否满足更新要求"},
  };
  for (const Case& c : cases) {
    TestManifest m;
    m.artifacts[0].minOS = c.minOS;
    config_.OSVersion = c.local;
    EXPECT_EQ(refusal(m), c.want) << c.minOS << " on " << c.local;
  }
  config_.OSVersion.clear();
  EXPECT_TRUE(parseOSVersion(platformVersion())) << platformVersion();
}

TEST_F(ManifestCheck, DarwinDesktopTakesTheUniversalFile) {
  config_.Kind = "desktop";
  TestManifest m;
  // No entry says arm64, so the match has to come from "universal". The windows entry has the
  // right kind but must be passed over.
  m.artifacts = {TestArtifact{.kind = "desktop", .os = "windows", .arch = "amd64"},
                 TestArtifact{.kind = "desktop", .os = "darwin", .arch = "universal"}};
  auto r = verify(signer_.envelope(m.text()), "darwin", "arm64");
  ASSERT_TRUE(r && r->has_value()) << (r ? "none" : r.error().message());
  EXPECT_EQ((*r)->artifact().filename, "Velk-1.0.6-macos-desktop-universal.zip");
}

TEST(ManifestNames, FileNamesAndVersions) {
  EXPECT_EQ(*artifactFilename("Velk", "1.0.6", "server", "windows", "amd64"), "Velk-1.0.6-windows-server-x64.exe");
  EXPECT_EQ(artifactFilename("Velk", "1.0.6", "server", "darwin", "arm64").error().message(), "不支持的发行目标");
  EXPECT_EQ(artifactFilename("Velk", "1.0", "server", "linux", "amd64").error().message(),
            "expected a three-part release version");
  // Validation releases have a folder of their own, apart from velk2/releases.
  EXPECT_EQ(ReleasePathForChannel("validation", "2.0.0", "f"), "velk2/validation/2.0.0/f");
  // System versions are looser than release versions: one to three parts. Each part has at most
  // nine digits and no leading zero, though a plain "0" is fine.
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } os[] = {{"10", ""},
            {"0.0.0", ""},
            {"123456789.1", ""},
            {"", "invalid version component"},
            {"1.2.3.4", "invalid system version"},
            {"01", "invalid version component"},
            {"1234567890", "invalid version component"},
            {"1.-2", "invalid version component"}};
  for (const Case& c : os) {
    auto v = parseOSVersion(c.text);
    EXPECT_EQ(v ? std::string() : v.error().message(), c.error) << c.text;
  }
  // Parts are compared as numbers from the left, so the 1 in the middle outweighs the 10 at the
  // end.
  EXPECT_LT(versionOrder(*parseVersion("1.0.10"), *parseVersion("1.1.0")), 0);
  EXPECT_EQ(versionOrder(*parseOSVersion("10"), *parseVersion("10.0.0")), 0);
}

TEST(ManifestLocations, OnlySignedChannelDocumentsOverPlainHTTP) {
  // There is no fixture here, so the override is set by hand and taken back at the end of the
  // test.
  setBuildForTesting(BuildSettings{"", "", "update.velk.test", "linux", "amd64"});
  const std::string http = "HTTP 更新地址必须是Ornat指定的签名清单地址";
  // Over HTTP the scheme and host ignore case, but the rest must match exactly: a bare "?", the
  // default port 80 written out and "%73" for "s" are all refused. HTTPS may use another host and
  // path, though no user name or fragment.
  struct Case {
    std::string url;
    std::string error;
    std::string channel;
  } cases[] = {
      {"http://update.velk.test/velk2/channels/stable.json", "", "stable"},
      {"HTTP://UPDATE.velk.test/velk2/channels/validation.json", "", "validation"},
      {"http://update.velk.test/velk2/channels/stable.json?x", http, ""},
      {"http://update.velk.test/velk2/channels/stable.json?", http, ""},
      {"http://update.velk.test:80/velk2/channels/stable.json", http, ""},
      {"http://other.test/velk2/channels/stable.json", http, ""},
      {"http://update.velk.test/velk2/channels/%73table.json", http, ""},
      {"http://update.velk.test/velk2/channels/beta.json", http, ""},
      {"ftp://update.velk.test/velk2/channels/stable.json", http, ""},
      {"https://any.test/some/where.json?q=1", "", "stable"},
      {"https://user@any.test/x", "更新清单地址无效", ""},
      {"https://any.test/x#f", "更新清单地址无效", ""},
      {"", "更新清单地址无效", ""},
      {"not a url", "更新清单地址无效", ""},
  };
  for (const Case& c : cases) {
    auto e = manifestEndpoint(c.url);
    EXPECT_EQ(e ? std::string() : e.error().message(), c.error) << c.url;
    if (e) {
      // An HTTPS address that names no channel falls back to "stable".
      EXPECT_EQ(*Config{}.expectedChannel(*e), c.channel) << c.url;
    }
  }
  // A configured channel takes the place of that fallback.
  Config validation;
  validation.Channel = "validation";
  EXPECT_EQ(*validation.expectedChannel(*manifestEndpoint("https://any.test/x")), "validation");
  setBuildForTesting(std::nullopt);
}

}  // namespace
}  // namespace velk::update
