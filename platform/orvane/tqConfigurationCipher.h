#pragma once
// The "cipher=" form of secrets in configuration files: AES-256-GCM with a fresh random nonce per
// value, under a 32-byte key read from a key file. The key never lives in the binary.
//
// Key file: the path in the environment variable PERLANTH_CIPHER_KEY_FILE, else "cipher.key" in
// the user's application folder of the tool ($HOME/.vorlane-perlanth-cli). Ciphering creates a
// missing key file (mode 0600, random key); deciphering never does. The file holds the key as 64
// hexadecimal characters (a final line feed is allowed).
//
// Ciphered text: "cipher=" + base64 of (version byte 1, nonce, ciphertext, tag).

#include <string>

namespace tq {
namespace conf {

constexpr const char* kCipherPrefix = "cipher=";
constexpr const char* kCipherKeyFileVariable = "PERLANTH_CIPHER_KEY_FILE";

std::string GetCipherKeyFilePath();
bool IsCipheredText(const std::string& text);

// plain -> "cipher=..." in ciphered. False with error ("Fail to ...") on failure.
bool CipherText(const std::string& plain, std::string& ciphered, std::string& error);
// "cipher=..." -> plain. False with error when the key file is missing or unreadable, the text is
// malformed, or it was not ciphered with this key (or was altered).
bool DecipherText(const std::string& ciphered, std::string& plain, std::string& error);

}  // namespace conf
}  // namespace tq
