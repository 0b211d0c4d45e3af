/*
 * Wraps libsodium's Ed25519 detached signatures, plus the hexadecimal conversion used for keys
 * kept as text. Each function that calls into libsodium first runs StartLibrary, so the library is
 * set up before its first use. Parsing and verifying answer bad input with an empty result or
 * false, while signing throws ESignatureError.
 */
#include "updater/UpdateSignature.h"

#include <sodium.h>

#include <algorithm>

namespace {

// libsodium picks its implementations once; every entry point here goes through this first.
void StartLibrary() {
  // The static is set only once per process, so a failed start is remembered and every later call
  // throws again. sodium_init returns 1 when already started, hence the test is >= 0.
  static const bool started = sodium_init() >= 0;
  if (!started) throw ESignatureError("libsodium cannot start");
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const unsigned char* Bytes(std::string_view data) {
  return reinterpret_cast<const unsigned char*>(data.data());
}

}  // namespace

std::optional<std::string> BytesOfHex(std::string_view hex) {
  // An odd length is refused up front, which keeps hex[i + 1] in range. For example, "a0F" is
  // refused and "a0Ff" gives the bytes 0xa0 and 0xff.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = DigitValue(hex[i]);
    const int low = DigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Each pair of digits makes one byte: "3c" gives 3 * 16 + 12 = 60.
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

std::optional<TPublicKey> ParsePublicKey(std::string_view hex) {
  // Checking the length first means the copy below fills the array exactly.
  if (hex.size() != 2 * PublicKeyBytes) return std::nullopt;
  const std::optional<std::string> bytes = BytesOfHex(hex);
  if (!bytes) return std::nullopt;
  TPublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::string HexOf(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The byte 0xa7 gives Digits[10] = 'a' and Digits[7] = '7'.
    hex.push_back(Digits[byte >> 4]);
    hex.push_back(Digits[byte & 15]);
  }
  return hex;
}

bool SignatureVerifies(std::string_view data, std::string_view signature, const TPublicKey& key) {
  static_assert(PublicKeyBytes == crypto_sign_PUBLICKEYBYTES);
  static_assert(SignatureBytes == crypto_sign_BYTES);
  StartLibrary();
  // A signature of the wrong length gives false instead of being passed to libsodium, which reads
  // exactly crypto_sign_BYTES.
  if (signature.size() != SignatureBytes) return false;
  return crypto_sign_verify_detached(Bytes(signature), Bytes(data), data.size(), key.data()) == 0;
}

TKeyPair MakeKeyPair() {
  static_assert(SecretKeyBytes == crypto_sign_SECRETKEYBYTES);
  StartLibrary();
  TKeyPair pair{std::string(PublicKeyBytes, '\0'), std::string(SecretKeyBytes, '\0')};
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(pair.Public.data()),
                      reinterpret_cast<unsigned char*>(pair.Secret.data()));
  return pair;
}

std::string SignDetached(std::string_view data, std::string_view secretKey) {
  StartLibrary();
  if (secretKey.size() != SecretKeyBytes)
    throw ESignatureError("A secret key has " + std::to_string(SecretKeyBytes) + " bytes, not " +
                          std::to_string(secretKey.size()));
  std::string signature(SignatureBytes, '\0');
  // The length output is nullptr because the signature always has SignatureBytes.
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, Bytes(data),
                       data.size(), Bytes(secretKey));
  return signature;
}
