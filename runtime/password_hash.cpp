/*
 * Hashes and checks account passwords with libsodium. New hashes are salted Argon2id strings,
 * while older accounts keep an unsalted SHA-256 digest printed as a decimal byte list. Every entry
 * point initialises libsodium first and trims Unicode space from the password, so hashing and
 * verifying see the same text.
 */
#include "runtime/password_hash.h"

#include <sodium.h>

#include <stdexcept>

#include "platform/text.h"

namespace velmora {

namespace {

void initialiseSodium() {
  if (sodium_init() < 0) {
    throw std::runtime_error("Cannot initialise libsodium.");
  }
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

PasswordHashCost defaultPasswordHashCost() {
  return {2, std::size_t{19} * 1024 * 1024};
}

PasswordHashCost minimumPasswordHashCost() {
  return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

std::string legacyPasswordDigest(std::string_view password) {
  initialiseSodium();
  const std::string_view trimmed = trimUnicodeSpace(password);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(trimmed.data()),
                     trimmed.size());
  std::string text = "[";
  // Writes the 32 bytes as decimals separated by ", ", so a digest starting with bytes 7 and 200
  // reads "[7, 200, ...]".
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    if (i > 0) {
      text += ", ";
    }
    text += std::to_string(digest[i]);
  }
  text += "]";
  return text;
}

std::string hashPassword(std::string_view password, PasswordHashCost cost) {
  initialiseSodium();
  const std::string_view trimmed = trimUnicodeSpace(password);
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, trimmed.data(), trimmed.size(), cost.opsLimit, cost.memLimit) != 0) {
    throw std::runtime_error("Cannot hash password: not enough memory.");
  }
  return hash;
}

std::string dummyPasswordHash(PasswordHashCost cost) {
  initialiseSodium();
  unsigned char secret[16];
  randombytes_buf(secret, sizeof secret);
  // Two hex digits per byte plus the terminator that sodium_bin2hex writes: 33 characters for 16
  // bytes.
  char text[2 * sizeof secret + 1];
  sodium_bin2hex(text, sizeof text, secret, sizeof secret);
  return hashPassword(text, cost);
}

bool verifyPassword(std::string_view storedHash, std::string_view password) {
  initialiseSodium();
  const std::string_view trimmed = trimUnicodeSpace(password);
  if (startsWith(storedHash, "$argon2")) {
    // A valid hash string fits a crypto_pwhash_STRBYTES buffer together with its terminator, so
    // anything this long cannot verify.
    if (storedHash.size() >= crypto_pwhash_STRBYTES) {
      return false;
    }
    // Copied because the verifier reads a NUL-terminated string, and a string_view need not end in
    // one.
    const std::string terminated(storedHash);
    return crypto_pwhash_str_verify(terminated.c_str(), trimmed.data(), trimmed.size()) == 0;
  }
  if (startsWith(storedHash, "[")) {
    const std::string expected = legacyPasswordDigest(trimmed);
    return expected.size() == storedHash.size() &&
           sodium_memcmp(expected.data(), storedHash.data(), expected.size()) == 0;
  }
  return false;
}

}  // namespace velmora
