// The Ed25519 adapter: public keys spelt in hexadecimal, and signatures made with a fresh key pair
// that verify for their own data and key alone.
#include "updater/UpdateSignature.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Both letter cases parse. Byte 7 comes from "ef" and byte 10 from "EF", both giving 0xef. HexOf
// spells every byte in lower case.
TEST(UpdateSignature, APublicKeyIsExactly64HexadecimalDigits) {
  const std::string digits = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
  ASSERT_EQ(digits.size(), 64u);
  const std::optional<TPublicKey> key = ParsePublicKey(digits);
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)[0], 0x01);
  EXPECT_EQ((*key)[7], 0xef);
  EXPECT_EQ((*key)[10], 0xef);
  EXPECT_EQ(HexOf(std::string(key->begin(), key->end())),
            "0123456789abcdefabcdef0123456789abcdef0123456789abcdef0123456789");
  // Refused inputs: empty, 63 digits, 65 digits, a non-hexadecimal 'g', and two strings of 64
  // characters with a leading blank or an embedded NUL.
  for (const std::string& bad :
       {std::string(), digits.substr(1), digits + "0", digits.substr(0, 63) + "g",
        " " + digits.substr(1), digits.substr(0, 62) + std::string("\0", 1) + "0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParsePublicKey(bad));
  }
}

TEST(UpdateSignature, ASignatureVerifiesForItsOwnDataAndKeyAlone) {
  const TKeyPair pair = MakeKeyPair();
  const TKeyPair other = MakeKeyPair();
  ASSERT_EQ(pair.Public.size(), PublicKeyBytes);
  ASSERT_EQ(pair.Secret.size(), SecretKeyBytes);
  EXPECT_NE(pair.Public, other.Public);
  // Each public key round-trips through HexOf and ParsePublicKey, and the two fresh pairs differ.
  const std::optional<TPublicKey> key = ParsePublicKey(HexOf(pair.Public));
  const std::optional<TPublicKey> otherKey = ParsePublicKey(HexOf(other.Public));
  ASSERT_TRUE(key && otherKey);

  const std::string data(100000, 'p');
  const std::string signature = SignDetached(data, pair.Secret);
  ASSERT_EQ(signature.size(), SignatureBytes);
  EXPECT_TRUE(SignatureVerifies(data, signature, *key));
  // Ed25519 is deterministic: the same data signs the same.
  EXPECT_EQ(SignDetached(data, pair.Secret), signature);

  std::string flippedData = data;
  flippedData[54321] ^= 1;
  std::string flippedSignature = signature;
  flippedSignature[40] ^= 0x80;
  struct TCase {
    const char* Name;
    std::string Data;
    std::string Signature;
    TPublicKey Key;
  };
  // Each case changes one thing against a signature that verifies: the key, the data or the
  // signature, by one bit, one byte or entirely.
  const TCase refused[] = {
      {"another key", data, signature, *otherKey},
      {"a flipped bit of the data", flippedData, signature, *key},
      {"a flipped bit of the signature", data, flippedSignature, *key},
      {"the signature of other data", data, SignDetached("other", pair.Secret), *key},
      {"a truncated signature", data, signature.substr(0, SignatureBytes - 1), *key},
      {"a signature with a byte more", data, signature + "x", *key},
      {"no signature", data, "", *key},
      {"the data cut short", data.substr(0, data.size() - 1), signature, *key},
  };
  for (const TCase& c : refused) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(SignatureVerifies(c.Data, c.Signature, c.Key));
  }
}

TEST(UpdateSignature, ASecretKeyOfTheWrongSizeSignsNothing) {
  const TKeyPair pair = MakeKeyPair();
  // A secret one byte short, or the public key in the secret's place, makes SignDetached throw
  // ESignatureError instead of signing.
  EXPECT_THROW(SignDetached("data", pair.Secret.substr(1)), ESignatureError);
  EXPECT_THROW(SignDetached("data", pair.Public), ESignatureError);
}

}  // namespace
