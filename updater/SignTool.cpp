// dockrelay-sign: the publisher's side of signed updates. Makes a key pair, whose public half a
// site builds svcupdate with, and signs packages with the secret half, which never leaves the
// publisher's machine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "updater/UpdateSignature.h"

namespace {

void WriteUsage() {
  std::cerr
      << "Usage:\n"
         "  dockrelay-sign keygen <secret-key-file>   makes a key pair, prints the public key\n"
         "  dockrelay-sign pubkey <secret-key-file>   prints the public key\n"
         "  dockrelay-sign sign <secret-key-file> <package>   writes <package>.sig\n";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ESignatureError("Cannot open " + path);
  std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw ESignatureError("Cannot read " + path);
  return data;
}

// Creates path for the owner alone; an existing file is never replaced, so that a key cannot be
// lost to a slip of the command line.
void CreateSecretFile(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw ESignatureError("Cannot create " + path + " (it must not exist yet)");
  const bool written = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  const bool closed = ::fsync(fd) == 0 && ::close(fd) == 0;
  if (!written || !closed) throw ESignatureError("Cannot write " + path);
}

// The secret key file: the key as hexadecimal digits on one line.
std::string ReadSecretKey(const std::string& path) {
  std::string text = ReadAll(path);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::optional<std::string> key = BytesOfHex(text);
  if (!key || key->size() != SecretKeyBytes)
    throw ESignatureError(path + " holds no secret key of dockrelay-sign");
  return *key;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw ESignatureError("Cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if ((command == "keygen" || command == "pubkey") && argc == 3) {
      std::string publicKey;
      if (command == "keygen") {
        const TKeyPair pair = MakeKeyPair();
        CreateSecretFile(argv[2], HexOf(pair.Secret) + "\n");
        publicKey = pair.Public;
      } else {
        publicKey = ReadSecretKey(argv[2]).substr(SecretKeyBytes - PublicKeyBytes);
      }
      std::cout << HexOf(publicKey) << '\n';
      return 0;
    }
    if (command == "sign" && argc == 4) {
      const std::string secretKey = ReadSecretKey(argv[2]);
      const std::string package = argv[3];
      WriteFile(package + ".sig", SignDetached(ReadAll(package), secretKey));
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "dockrelay-sign: " << e.what() << '\n';
    return 1;
  }
  WriteUsage();
  return 2;
}
