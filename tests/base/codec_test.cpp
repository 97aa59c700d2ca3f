/*
 * Checks the hashes, the text encodings, random bytes and the constant-time comparison. Known
 * digests anchor SHA-256 and HMAC, and the other forms of the hash functions are then compared
 * with those results. The decoders return an optional, which is empty for malformed text.
 */
#include "base/codec.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(Codec, Sha256KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The digest depends on the joined bytes only, not on how the calls to update split them.
  Sha256 h;
  h.update("a");
  h.update("bc");
  EXPECT_EQ(h.finishHex(), sha256Hex("abc"));
  EXPECT_EQ(hexEncode(sha256("abc")), sha256Hex("abc"));
}

// RFC 4231 cases 1, 2 and 6 (a key longer than the hash's block).
TEST(Codec, HmacSha256KnownDigests) {
  // HMAC first hashes a key of more than 64 bytes down to 32, so the 131-byte key takes a path
  // that the two short ones do not.
  const struct {
    std::string key;
    std::string_view data;
    std::string_view mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexEncode(hmacSha256(c.key, c.data)), c.mac) << c.data;
  EXPECT_EQ(digestBytes(sha256("abc")), *hexDecode(sha256Hex("abc")));
}

TEST(Codec, Hex) {
  // The length is given because the data starts with a NUL, which would end a plain C string at
  // once.
  EXPECT_EQ(hexEncode(std::string("\x00\x7f\xff\xab", 4)), "007fffab");
  EXPECT_EQ(hexDecode("007fFFab"), std::string("\x00\x7f\xff\xab", 4));
  EXPECT_EQ(hexDecode(""), std::string());
  for (const char* bad : {"0", "0g", "zz", "0 "}) EXPECT_FALSE(hexDecode(bad).has_value()) << bad;
}

TEST(Codec, Base64RoundTripsAndIsStrict) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(base64Encode(raw), text);
    EXPECT_EQ(base64Decode(text), raw) << text;
  }
  // "Zh==" is refused for its unused bits: h is 33, binary 100001, and only its top two bits
  // belong to the single byte. With g, 100000, the rest is zero, so each byte string has one
  // accepted text.
  for (const char* bad :
       {"Zg", "Zg=", "Zm8", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zg==Zg==", "Z===", "====", "Zm-v", "Zm_v", "=Zm9"}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

TEST(Codec, RandomBytesAndCompare) {
  EXPECT_EQ(randomBytes(0), "");
  EXPECT_EQ(randomBytes(33).size(), 33u);
  // Two honest 16-byte draws match with a chance of 1 in 2^128.
  EXPECT_NE(randomBytes(16), randomBytes(16));
  EXPECT_TRUE(constantTimeEqual("secret", "secret"));
  EXPECT_FALSE(constantTimeEqual("secret", "secreT"));
  EXPECT_FALSE(constantTimeEqual("secret", "secret2"));
  EXPECT_TRUE(constantTimeEqual("", ""));
}

}  // namespace
}  // namespace velk
