// Password hashes of the local user store: new hashes use every lane the
// work factor names, and a record made with fewer lanes still signs in and
// is rewritten on the way.
#include <argon2.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../../engine/net/base64_url.h"
#include "../../engine/net/local_user_store.h"
#include "../../engine/net/password_hash.h"

namespace {

using gxlib::net::PasswordHash;

// Builds a record the way an older store wrote it: 19 * 1024 = 19456 KiB of memory and 2 passes,
// as in the JSON below, but one lane. The salt is a fixed 16 bytes and the raw argon2id output is
// 32 bytes; the EXPECT checks that the library call succeeded.
PasswordHash OneLaneHash(const std::string& password) {
  PasswordHash made;
  made.memory_kib = 19 * 1024;
  made.passes = 2;
  made.lanes = 1;
  made.salt = std::string(16, 's');
  made.hash.assign(32, '\0');
  EXPECT_EQ(argon2id_hash_raw(made.passes, made.memory_kib, made.lanes, password.data(), password.size(),
                              made.salt.data(), made.salt.size(), made.hash.data(), made.hash.size()),
            ARGON2_OK);
  return made;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh hash must use 4 lanes, need no rehash, and refuse a password that differs only in letter
// case.
TEST(PasswordHashes, NewHashesUseFourLanesAndNeedNoRehash) {
  const PasswordHash made = gxlib::net::HashPassword("secret");
  EXPECT_EQ(made.lanes, 4u);
  EXPECT_FALSE(gxlib::net::NeedsRehash(made));
  EXPECT_TRUE(gxlib::net::VerifyPassword("secret", made));
  EXPECT_FALSE(gxlib::net::VerifyPassword("secreT", made));
}

// An older one-lane hash must still verify, yet NeedsRehash must ask for an upgrade.
TEST(PasswordHashes, AOneLaneHashVerifiesAndAsksForARehash) {
  const PasswordHash one_lane = OneLaneHash("secret");
  EXPECT_TRUE(gxlib::net::VerifyPassword("secret", one_lane));
  EXPECT_FALSE(gxlib::net::VerifyPassword("other", one_lane));
  EXPECT_TRUE(gxlib::net::NeedsRehash(one_lane));
}

TEST(PasswordHashes, AOneLaneRecordSignsInAndIsRewrittenWithFourLanes) {
  const auto directory =
      std::filesystem::temp_directory_path() / ("lxkit2-users-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const PasswordHash one_lane = OneLaneHash("secret");
  {
    // Writes a store by hand in the lxkit2-local-users-1 format, with salt and hash in base64url,
    // under the store's own file name.
    std::ofstream out(directory / gxlib::net::LocalUserStore::kFileName);
    out << R"({"format": "lxkit2-local-users-1", "users": {"trader": {"user_id": "earlier-user",)"
        << R"( "kdf": "argon2id", "memory_kib": 19456, "passes": 2, "lanes": 1, "salt": ")"
        << gxlib::net::EncodeBase64Url(one_lane.salt) << R"(", "hash": ")"
        << gxlib::net::EncodeBase64Url(one_lane.hash) << R"("}}})";
  }
  // The file is made readable and writable by its owner only, the mode the login test expects of
  // store files the client writes.
  std::filesystem::permissions(directory / gxlib::net::LocalUserStore::kFileName,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  gxlib::net::LocalUserStore store(directory);

  EXPECT_FALSE(store.SignIn("trader", "other").has_value());
  // A failed sign-in must leave the one-lane record untouched on disk.
  EXPECT_NE(ReadFile(store.FilePath()).find(R"("lanes": 1)"), std::string::npos);  // a wrong password writes nothing

  // A correct password returns the user id stored in the record and rewrites the record with 4
  // lanes. Sign-ins that follow verify against the new hash and still refuse a wrong password.
  const auto signed_in = store.SignIn("trader", "secret");
  ASSERT_TRUE(signed_in.has_value());
  EXPECT_EQ(signed_in->user_id, "earlier-user");
  const std::string rewritten = ReadFile(store.FilePath());
  EXPECT_NE(rewritten.find(R"("lanes": 4)"), std::string::npos) << rewritten;

  EXPECT_TRUE(store.SignIn("trader", "secret").has_value());
  EXPECT_FALSE(store.SignIn("trader", "other").has_value());
  std::filesystem::remove_all(directory);
}

}  // namespace
