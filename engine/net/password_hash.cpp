/*
 * Makes, checks and stores password hashes for user records. HashPassword always makes an Argon2id
 * hash with the current parameters and a fresh 16-byte salt. VerifyPassword recomputes with
 * whatever function and parameters a record holds, and NeedsRehash tells the store when a verified
 * record should be replaced. ReadPasswordHash accepts only parameters inside fixed bounds, so a
 * damaged record cannot demand unbounded memory or time, and WritePasswordHash always writes the
 * Argon2id members.
 */
#include "password_hash.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "base64_url.h"
#include "json_members.h"
#include "secure_random.h"

namespace gxlib::net {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

constexpr const char* kArgon2idName = "argon2id";
constexpr std::uint32_t kArgon2MemoryKib = 19 * 1024;
constexpr std::uint32_t kArgon2Passes = 2;
// Four lanes are filled by four threads: the memory and the passes, and so
// an attacker's cost per guess, are those of one lane, while a sign-in waits
// about half as long on a machine with cores to spare.
constexpr std::uint32_t kArgon2Lanes = 4;
// Guidance accepts less memory traded for more passes (7 MiB with 5 passes
// at the low end); a record below that floor, or with a size that would
// let a damaged file exhaust memory or time, is refused.
constexpr std::uint32_t kArgon2MinimumMemoryKib = 7 * 1024;
// 7168 KiB times 5 passes gives 35840; the current 19456 KiB with 2 passes gives 38912, which
// clears it.
constexpr std::uint64_t kArgon2MinimumWork = 7 * 1024 * 5;  // memory (KiB) times passes
constexpr std::uint32_t kArgon2MaximumMemoryKib = 4 * 1024 * 1024;
constexpr std::uint32_t kArgon2MaximumPasses = 100;
constexpr std::uint32_t kArgon2MaximumLanes = 16;

constexpr const char* kPbkdf2Name = "pbkdf2-sha256";
constexpr std::uint32_t kPbkdf2MinimumIterations = 100000;
constexpr std::uint32_t kPbkdf2MaximumIterations = 100000000;

// Raw Argon2id with passes as the time cost, memory_kib as the memory cost and lanes as the
// parallelism. The output is always 32 bytes, and any library error throws.
std::string Argon2idHash(const std::string& password, const PasswordHash& parameters) {
  std::string hash(kHashBytes, '\0');
  const int result = argon2id_hash_raw(parameters.passes, parameters.memory_kib, parameters.lanes, password.data(),
                                       password.size(), parameters.salt.data(), parameters.salt.size(), hash.data(),
                                       hash.size());
  if (result != ARGON2_OK) throw std::runtime_error(std::string("Argon2id failed: ") + argon2_error_message(result));
  return hash;
}

// For PBKDF2, `passes` carries the iteration count; its cast to int holds because ReadPbkdf2Work
// caps it at 100000000.
std::string Pbkdf2Hash(const std::string& password, const PasswordHash& parameters) {
  std::string hash(kHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(parameters.salt.data()),
                        static_cast<int>(parameters.salt.size()), static_cast<int>(parameters.passes), EVP_sha256(),
                        static_cast<int>(hash.size()), reinterpret_cast<unsigned char*>(hash.data())) != 1) {
    throw std::runtime_error("PBKDF2-SHA256 failed");
  }
  return hash;
}

std::optional<std::uint32_t> UnsignedMember(const rapidjson::Value& record, const char* key) {
  const auto member = record.FindMember(key);
  // IsUint rejects negative, fractional and too-large numbers as well as other types, so each
  // bound below works on a real 32-bit count.
  if (member == record.MemberEnd() || !member->value.IsUint()) return std::nullopt;
  return member->value.GetUint();
}

bool ReadArgon2idWork(const rapidjson::Value& record, PasswordHash& read) {
  const auto memory = UnsignedMember(record, "memory_kib");
  const auto passes = UnsignedMember(record, "passes");
  const auto lanes = UnsignedMember(record, "lanes");
  if (!memory || !passes || !lanes) return false;
  read.memory_kib = *memory;
  read.passes = *passes;
  read.lanes = *lanes;
  // Every bound must hold. For example, 8192 KiB with 4 passes (32768) is refused, while 7168 KiB
  // with 5 passes is the lowest accepted pair. At least 8 KiB of memory per lane is the least
  // Argon2 accepts.
  return read.memory_kib >= kArgon2MinimumMemoryKib && read.memory_kib <= kArgon2MaximumMemoryKib &&
         read.passes >= 1 && read.passes <= kArgon2MaximumPasses && read.lanes >= 1 &&
         read.lanes <= kArgon2MaximumLanes &&
         std::uint64_t{read.memory_kib} * read.passes >= kArgon2MinimumWork &&
         read.memory_kib >= 8 * read.lanes;
}

bool ReadPbkdf2Work(const rapidjson::Value& record, PasswordHash& read) {
  const auto iterations = UnsignedMember(record, "iterations");
  if (!iterations) return false;
  read.passes = *iterations;
  // Only the iteration count is read; memory and lanes stay 0.
  return read.passes >= kPbkdf2MinimumIterations && read.passes <= kPbkdf2MaximumIterations;
}

void RemoveMember(rapidjson::Value& record, const char* key) {
  if (record.HasMember(key)) record.RemoveMember(key);
}

}  // namespace

PasswordHash HashPassword(const std::string& password) {
  PasswordHash made;
  made.kind = PasswordHash::Kind::kArgon2id;
  made.memory_kib = kArgon2MemoryKib;
  made.passes = kArgon2Passes;
  made.lanes = kArgon2Lanes;
  made.salt = RandomBytes(kSaltBytes);
  made.hash = Argon2idHash(password, made);
  return made;
}

bool VerifyPassword(const std::string& password, const PasswordHash& stored) {
  const std::string hash = stored.kind == PasswordHash::Kind::kArgon2id ? Argon2idHash(password, stored)
                                                                          : Pbkdf2Hash(password, stored);
  // A length mismatch fails before CRYPTO_memcmp, whose running time does not depend on where the
  // bytes differ.
  return hash.size() == stored.hash.size() && CRYPTO_memcmp(hash.data(), stored.hash.data(), hash.size()) == 0;
}

bool NeedsRehash(const PasswordHash& stored) {
  // Compares work as memory times passes against 38912. A record of 7168 KiB and 5 passes (35840)
  // is rehashed, and so is any PBKDF2 record or one with fewer than 4 lanes, even if its work is
  // higher.
  return stored.kind != PasswordHash::Kind::kArgon2id ||
         std::uint64_t{stored.memory_kib} * stored.passes < std::uint64_t{kArgon2MemoryKib} * kArgon2Passes ||
         stored.lanes < kArgon2Lanes;
}

std::optional<PasswordHash> ReadPasswordHash(const rapidjson::Value& record) {
  PasswordHash read;
  const std::string kdf = TextMember(record, "kdf");
  bool work_valid = false;
  // An unknown or missing kdf leaves work_valid false, so the record reads as damaged.
  if (kdf == kArgon2idName) {
    read.kind = PasswordHash::Kind::kArgon2id;
    work_valid = ReadArgon2idWork(record, read);
  } else if (kdf == kPbkdf2Name) {
    read.kind = PasswordHash::Kind::kPbkdf2Sha256;
    work_valid = ReadPbkdf2Work(record, read);
  }
  if (!work_valid) return std::nullopt;
  std::optional<std::string> salt = DecodeBase64Url(TextMember(record, "salt"));
  std::optional<std::string> hash = DecodeBase64Url(TextMember(record, "hash"));
  // The salt needs at least 16 decoded bytes and the hash exactly 32, the length every hash made
  // here has.
  if (!salt || salt->size() < kSaltBytes || !hash || hash->size() != kHashBytes) return std::nullopt;
  read.salt = std::move(*salt);
  read.hash = std::move(*hash);
  return read;
}

void WritePasswordHash(const PasswordHash& stored, rapidjson::Value& record,
                       rapidjson::Document::AllocatorType& allocator) {
  // Removes the members of both kinds, PBKDF2's iterations included, so a rehashed record keeps no
  // stale work factor.
  for (const char* key : {"kdf", "iterations", "memory_kib", "passes", "lanes", "salt", "hash"}) {
    RemoveMember(record, key);
  }
  // The kdf is written as argon2id whatever stored.kind says.
  record.AddMember("kdf", rapidjson::StringRef(kArgon2idName), allocator);
  record.AddMember("memory_kib", stored.memory_kib, allocator);
  record.AddMember("passes", stored.passes, allocator);
  record.AddMember("lanes", stored.lanes, allocator);
  record.AddMember("salt", TextValue(EncodeBase64Url(stored.salt), allocator), allocator);
  record.AddMember("hash", TextValue(EncodeBase64Url(stored.hash), allocator), allocator);
}

}  // namespace gxlib::net
