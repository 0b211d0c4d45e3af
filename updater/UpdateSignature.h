#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Exception.h"

// Ed25519 detached signatures of update packages. libsodium is reached through this unit alone.

// A key or signature of the wrong size, or a library that cannot start.
OV_DECLARE_EXCEPTION(ESignatureError, Exception);

constexpr size_t PublicKeyBytes = 32;
constexpr size_t SecretKeyBytes = 64;
constexpr size_t SignatureBytes = 64;

using TPublicKey = std::array<unsigned char, PublicKeyBytes>;

// The key spelt as exactly 64 hexadecimal digits of either case; empty for anything else.
std::optional<TPublicKey> ParsePublicKey(std::string_view hex);
// bytes as lower-case hexadecimal digits.
std::string HexOf(std::string_view bytes);
// The bytes of an even number of hexadecimal digits; empty for anything else.
std::optional<std::string> BytesOfHex(std::string_view hex);

// True when signature, of exactly SignatureBytes, is key's signature of data.
bool SignatureVerifies(std::string_view data, std::string_view signature, const TPublicKey& key);

// A fresh key pair from the system's random source: the public key (PublicKeyBytes) and the
// secret key (SecretKeyBytes, which holds the public key in its second half).
struct TKeyPair {
  std::string Public;
  std::string Secret;
};
TKeyPair MakeKeyPair();
// The detached signature of data with secretKey. Throws ESignatureError when the key has not
// SecretKeyBytes.
std::string SignDetached(std::string_view data, std::string_view secretKey);
