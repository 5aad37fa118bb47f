#pragma once
// Salted password hashes of the local user store, and the JSON members that
// keep them in a user record.
//
// New hashes are Argon2id with 19 MiB of memory, 2 passes and 4 lanes: a
// memory-hard function at the work factor current password-storage guidance
// recommends, about 10 ms per sign-in with four cores free (20 ms on one).
// Records written with PBKDF2-SHA256, or with fewer lanes, still verify and
// are rehashed at their next sign-in.
#include <rapidjson/document.h>

#include <cstdint>
#include <optional>
#include <string>

namespace gxlib::net {

struct PasswordHash {
  enum class Kind { kArgon2id, kPbkdf2Sha256 };
  Kind kind = Kind::kArgon2id;
  // Argon2id: memory in KiB, passes and lanes. PBKDF2: `passes` is the
  // iteration count; memory and lanes are unused.
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  std::string salt;
  std::string hash;
};

// A fresh random salt and the hash of `password` with the current work factor.
PasswordHash HashPassword(const std::string& password);

// True when `password` gives `stored.hash`; the comparison takes the same
// time whatever the bytes.
bool VerifyPassword(const std::string& password, const PasswordHash& stored);

// True for a hash made with an older function, a lower work factor or fewer
// lanes than new hashes get.
bool NeedsRehash(const PasswordHash& stored);

// The hash members of a user record ("kdf", the work factor, "salt",
// "hash"); nullopt when one is missing, malformed or below the minimum work
// factor, which the store treats as damage.
std::optional<PasswordHash> ReadPasswordHash(const rapidjson::Value& record);

// Replaces the hash members of `record` by those of `stored`, an Argon2id
// hash (the only kind written).
void WritePasswordHash(const PasswordHash& stored, rapidjson::Value& record,
                       rapidjson::Document::AllocatorType& allocator);

}  // namespace gxlib::net
