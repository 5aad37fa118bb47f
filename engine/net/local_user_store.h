#pragma once
// The user store of a machine without a user service: one JSON file, readable
// by its owner only (mode 0600), that keeps per user name a random user id and
// a salted hash of the password (password_hash.h), never the password itself.
//
//   {"format": "lxkit2-local-users-1",
//    "users": {"<user name>": {"user_id": "<uuid>", "kdf": "argon2id",
//                             "memory_kib": 19456, "passes": 2, "lanes": 4,
//                             "salt": "<base64url>", "hash": "<base64url>"}}}
//
// Records of earlier versions ("kdf": "pbkdf2-sha256" with "iterations", or
// Argon2id with one lane) still sign in and are rehashed on the way.
//
// Processes share the file: every sign-in holds an exclusive lock on a lock
// file beside it, and a new user is written to a temporary file that replaces
// the store in one rename.
#include <filesystem>
#include <optional>
#include <string>

namespace gxlib::net {

struct LocalUser {
  std::string user_id;
  std::string user_name;
};

class LocalUserStore {
 public:
  static constexpr const char* kFileName = "local_users.json";
  static constexpr const char* kFormat = "lxkit2-local-users-1";
  explicit LocalUserStore(std::filesystem::path directory);

  // The user, created with this password when the name is new; nullopt when
  // the name exists with another password. Throws std::runtime_error naming
  // the file when it cannot be read, is damaged (it is then left untouched)
  // or cannot be written.
  std::optional<LocalUser> SignIn(const std::string& user_name, const std::string& password);

  const std::filesystem::path& FilePath() const { return file_path_; }

 private:
  std::filesystem::path file_path_;
};

}  // namespace gxlib::net
