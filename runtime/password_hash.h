#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// Work factors of the memory-hard password hash.
struct PasswordHashCost {
  unsigned long long opsLimit;
  std::size_t memLimit;
};

// The cost new password hashes get by default: two passes over 19 MiB, the commonly
// recommended minimum for Argon2id.
PasswordHashCost defaultPasswordHashCost();

// libsodium's minimum level, for tests.
PasswordHashCost minimumPasswordHashCost();

// The unsalted digest form of older account files: SHA-256 of the trimmed password as its
// decimal bytes, "[a, b, ...]".
std::string legacyPasswordDigest(std::string_view password);

// A salted Argon2id hash string of the trimmed password. Throws std::runtime_error when the
// hash cannot be computed (out of memory).
std::string hashPassword(std::string_view password, PasswordHashCost cost);

// A hash of a random password with `cost`: the stand-in that an unknown user's password is
// checked against.
std::string dummyPasswordHash(PasswordHashCost cost);

// True when `password` matches `storedHash`, which is either an Argon2id hash string or a
// legacy digest list. Hashes of any Argon2id cost verify.
bool verifyPassword(std::string_view storedHash, std::string_view password);

}  // namespace velmora
