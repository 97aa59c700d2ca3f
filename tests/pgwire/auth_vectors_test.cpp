// The password computations against published and independently computed vectors.
#include <gtest/gtest.h>

#include "base/codec.h"
#include "pgwire/auth_gauss.h"
#include "pgwire/auth_password.h"
#include "pgwire/auth_scram.h"
#include "pgwire/digests.h"

namespace velk::pgwire {
namespace {

// Decodes hex for the vectors. Bad hex records a failure and yields an empty string, so the caller
// goes on and its own comparisons may fail too.
std::string bytes(std::string_view hex) {
  std::optional<std::string> out = hexDecode(hex);
  EXPECT_TRUE(out) << hex;
  return out.value_or("");
}

const std::string kUser = "alice";
const std::string kPassword = "Secret#2024";
// Kept as hex text because the functions under test differ in what they take: gaussKeys gets the
// 32 decoded bytes, gaussMd5Sha256Reply the 64 characters themselves.
const std::string kSaltHex = "6b1e0f3a9c52d4e7801f2a3b4c5d6e7f90a1b2c3d4e5f60718293a4b5c6d7e8f";
// The token and the MD5 salt are four raw bytes each, not their hex text.
const std::string kToken = bytes("5a1b2c3d");
const std::string kMd5Salt = bytes("9f3c01e7");

TEST(GaussProof, MatchesVectorsForBothHashesAndIterationCounts) {
  // Every row uses the same password, salt and token, so the results differ only through the hash
  // and the iteration count. Checking the two keys apart from the proof tells a fault in key
  // derivation from one in the last step.
  struct Case {
    GaussHash hash;
    int iterations;
    std::string_view storedKey;
    std::string_view serverKey;
    std::string_view proof;
  };
  const Case cases[] = {
      {GaussHash::sha256, 10000, "9748458775aa92789590ec9255371871e9a99c43175dd2e69960799ba76748f6",
       "a73e669ee8bee93eeded071a2334891e7e66209b91cbc810d86ef67b76a048c1",
       "9cf61327ff435e39bdb8d0aabe2e20e6b4819f6646037277645a723746c30c7e"},
      {GaussHash::sha256, 2048, "e62b555a9d426d8b54c96eb8ea29d9cb2e950db2b2ec55056ff336183d59cc3b",
       "3a5d3f5ecfdc6e35472367f431c46d314f86a23425f45c7dd5194e36b92b937b",
       "4222adca064adc530b4c8b113f5544b88a04dd7b2aa6f622f1fdc6b03f6b92ee"},
      {GaussHash::sm3, 10000, "41fcd691e47a911439387792c360d33bb37a679c539df9543cf47e9f3fe25711",
       "499d93859cf0b8e79d9da0877200f55213e533f355a65a575a477dcc39eb500c",
       "ee636d6965f17ab7d64ae2bc33ef80490a2382fcf8aaf78ffc8ff86b483ef4f5"},
      {GaussHash::sm3, 2048, "d8c8de9d54f6a1de37246fb8d0fd15eee981d38d2f512c6cf22a7b855b7a9b7e",
       "a2521e9d3e6125c921850e2c1874f085414ed0ae84b101d33418e3985bcc490b",
       "2f0acd3ec7d9ef8246def4d205590ea4d93469f1495da5233f4d46f9de1d675a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.hash == GaussHash::sm3 ? "SM3 " : "SHA256 ") << c.iterations);
    GaussKeys keys = gaussKeys(c.hash, kPassword, bytes(kSaltHex), c.iterations);
    EXPECT_EQ(hexEncode(keys.storedKey), c.storedKey);
    EXPECT_EQ(hexEncode(keys.serverKey), c.serverKey);
    // The keys are raw bytes and need encoding for the comparison, whereas the proof is already
    // returned as hex text.
    EXPECT_EQ(gaussProof(keys, kToken), c.proof);
  }
}

TEST(GaussProof, ServerSignatureOfProtocol30Challenges) {
  // The signature is computed from the same keys and token as the proof, but is a separate value,
  // so the two must not be interchanged.
  EXPECT_EQ(gaussServerSignature(gaussKeys(GaussHash::sha256, kPassword, bytes(kSaltHex), 10000), kToken),
            "81ab79ae3bed82aa145d8e0b003ec9797987f4e3811fbfc18f80aca8c95b04e2");
  EXPECT_EQ(gaussServerSignature(gaussKeys(GaussHash::sha256, kPassword, bytes(kSaltHex), 2048), kToken),
            "bb58c68070f2e54801f1008ba34be8e4f6b2415d9de27e2e08ac1098c283a86e");
}

TEST(GaussProof, IterationSuffixEncodesDigitsFromTheLeastSignificant) {
  // The counts have five and four digits, yet both results are eleven characters long and end in
  // the same six.
  EXPECT_EQ(gaussEncodeIteration(10000), "ecdfecefade");
  EXPECT_EQ(gaussEncodeIteration(2048), "mgdhdcefade");
}

TEST(GaussMd5Sha256, BothVerifierFormsMatchVectors) {
  // The flag alone changes the reply for a given iteration count, so a caller has to pick the form
  // that the server's stored verifier uses.
  struct Case {
    int iterations;
    bool withSuffix;
    std::string_view reply;
  };
  const Case cases[] = {
      {10000, false, "md5d20315a6c39f1f0010ec816f3dfe9a85"},
      {10000, true, "md5dc0eaca8cd10831016476211e87adada"},
      {2048, false, "md5e91a087f1a60c6126d59f796bbcf503c"},
      {2048, true, "md5e8244cc775d5276c66a5f7fb631ff09e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.iterations << (c.withSuffix ? " with suffix" : " without suffix"));
    EXPECT_EQ(gaussMd5Sha256Reply(kPassword, kSaltHex, kMd5Salt, c.iterations, c.withSuffix), c.reply);
  }
}

TEST(Md5Password, MatchesVectors) {
  // PostgreSQL's md5 method hashes the password with the user name, then hashes that hex digest
  // with the salt. The second salt shows that the reply changes with each challenge.
  EXPECT_EQ(md5PasswordReply(kUser, kPassword, kMd5Salt), "mdb9bd7549dcc05d616cc596adf824620b9");
  EXPECT_EQ(md5PasswordReply(kUser, kPassword, bytes("01020304")), "md6282e4b5d4e1235727beb269296ed0577");
  // This reply has its own sha256 prefix, followed by 64 hex digits instead of 32.
  EXPECT_EQ(gaussSha256OfMd5Reply(kUser, kPassword, kMd5Salt),
            "sha2562551bb1bad08177463c8c782ba44d6cfae93ad4a63f8e34c11bd9edcea11e257");
}

TEST(Sm3, PublishedVectors) {
  EXPECT_EQ(hexEncode(sm3("abc")), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
  std::string block;
  // Sixteen times four bytes fill one 64-byte SM3 block exactly, so the padding has to go into a
  // second block. The input abc fits into one block together with its padding.
  for (int i = 0; i < 16; ++i) block += "abcd";
  EXPECT_EQ(hexEncode(sm3(block)), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
}

// The SCRAM-SHA-256 exchange of RFC 7677, section 3.
TEST(Scram, Rfc7677Exchange) {
  // The nonce is passed in, which makes the exchange repeatable and lets it be held against the
  // published messages.
  ScramClient client("user", "pencil", "rOprNGfwEbeRWgbNEkqO");
  EXPECT_EQ(client.clientFirst(), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
  auto final =
      client.clientFinal("r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096");
  ASSERT_TRUE(final) << final.error().message();
  // biws is the Base64 form of n,, and repeats the header that opened the first message. The nonce
  // sent back is the server's whole extended one, not just the client's part.
  EXPECT_EQ(*final,
            "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
            "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
  // The expected signature covers the messages exchanged, so this check belongs after clientFinal.
  // One changed character must fail it, and so must an error reply, which has no signature at all.
  EXPECT_TRUE(client.verifyServerFinal("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));
  EXPECT_FALSE(client.verifyServerFinal("v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));
  EXPECT_FALSE(client.verifyServerFinal("e=invalid-proof"));
}

// RFC 4013 with PostgreSQL's fall-back to the bytes as given.
TEST(Scram, SaslPrepOfPasswords) {
  struct Case {
    const char* what;
    std::string password;
    std::string prepared;
  };
  // Preparation maps some characters to a space or to nothing and then applies NFKC, so full-width
  // letters become ASCII. If a rule is broken, the original bytes are returned, not a
  // half-prepared form. Arabic alef followed by the digit 1 breaks the bidirectional rule, since
  // right-to-left text must also end in such a letter. A lone soft hyphen would leave nothing and
  // is kept too. The literal with \x07 is split because the b after it would otherwise be read as
  // another hex digit.
  const Case cases[] = {
      {"ASCII", "pencil", "pencil"},
      {"letter case kept", "Pencil", "Pencil"},
      {"ASCII control characters stay",
       "a\x07"
       "b",
       "a\x07"
       "b"},
      {"full-width letters and digits", "\uFF50\uFF45\uFF4E\uFF43\uFF49\uFF4C\uFF11\uFF12", "pencil12"},
      {"ideographic space", "velk\u3000pass", "velk pass"},
      {"no-break space", "velk\u00A0pass", "velk pass"},
      {"soft hyphen mapped to nothing", "I\u00ADX", "IX"},
      {"ordinal indicator", "\u00AA", "a"},
      {"roman numeral", "\u2168", "IX"},
      {"Chinese kept", "\u5BC6\u7801", "\u5BC6\u7801"},
      {"already composed", "caf\u00E9", "caf\u00E9"},
      {"composed by NFKC", "cafe\u0301", "caf\u00E9"},
      // Refused by SASLprep: sent as given.
      {"bidirectional fault",
       "\u0627"
       "1",
       "\u0627"
       "1"},
      {"prohibited control", "a\u0080b", "a\u0080b"},
      {"unassigned in Unicode 3.2", "x\u0221", "x\u0221"},
      {"nothing left", "\u00AD", "\u00AD"},
      {"not UTF-8", "pass\xff\xfe", "pass\xff\xfe"},
      {"lone surrogate encoded", "a\xed\xa0\x80", "a\xed\xa0\x80"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(saslPrep(c.password), c.prepared) << c.what;
}

// The full-width "pencil" logs in where "pencil" does (RFC 7677's vector).
TEST(Scram, PreparedPasswordGivesTheProofOfItsPreparedForm) {
  // Nonce, salt and count are those of the exchange above, so an equal proof means the password
  // was prepared before the key was derived. clientFirst is not called, which shows that
  // clientFinal does not depend on it.
  ScramClient client("user", "\uFF50\uFF45\uFF4E\uFF43\uFF49\uFF4C", "rOprNGfwEbeRWgbNEkqO");
  auto final =
      client.clientFinal("r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096");
  ASSERT_TRUE(final) << final.error().message();
  EXPECT_TRUE(final->ends_with(",p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=")) << *final;
}

TEST(Scram, RefusesAServerNonceThatDoesNotExtendTheClients) {
  // The first two rows fail on the nonce, which must start with the client's and be longer. The
  // last two extend it properly with xyz, so they are refused for other reasons: a salt that is
  // not Base64 and an iteration count of zero.
  const char* bad[] = {
      "r=someoneElse,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
      "r=rOprNGfwEbeRWgbNEkqO,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",  // nothing added by the server
      "r=rOprNGfwEbeRWgbNEkqOxyz,s=!!!,i=4096",
      "r=rOprNGfwEbeRWgbNEkqOxyz,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=0",
  };
  for (const char* serverFirst : bad) {
    // A new client for each message keeps one refusal from influencing the next.
    ScramClient client("", "pencil", "rOprNGfwEbeRWgbNEkqO");
    EXPECT_FALSE(client.clientFinal(serverFirst)) << serverFirst;
  }
}

}  // namespace
}  // namespace velk::pgwire
