/*
 * Keeps local users in one JSON file that several processes share. SignIn takes an exclusive flock
 * on a lock file beside the store and reads and checks the whole store. It then either verifies
 * the password of an existing record or adds a new one, and writes any change back through a
 * temporary file that is renamed over the store. The lock descriptor lives until SignIn returns,
 * so the read, the check and the write happen as one step, and every failure throws
 * std::runtime_error naming the file.
 */
#include "local_user_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "gxlib/json_nesting.h"
#include "json_members.h"
#include "password_hash.h"
#include "secure_random.h"

namespace gxlib::net {
namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kTemporarySuffix = ".tmp";

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& reason) {
  throw std::runtime_error("本地用户文件 " + file.string() + " " + reason);
}

// Appends the text of the current errno, so it has to be called before anything else can change
// errno.
[[noreturn]] void FailWithErrno(const std::filesystem::path& file, const std::string& action) {
  Fail(file, action + ": " + std::generic_category().message(errno));
}

// Move-only owner of a POSIX descriptor: the destructor closes it unless it is negative, and a
// move leaves -1 behind so the descriptor is closed only once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  int Get() const { return descriptor_; }
  bool IsOpen() const { return descriptor_ >= 0; }
  // Reports a failed close (the last chance to learn that a write was lost).
  bool Close() {
    const int descriptor = std::exchange(descriptor_, -1);
    return ::close(descriptor) == 0;
  }

 private:
  int descriptor_;
};

// Held for the whole read-check-write of a sign-in, so two processes that
// create users at once cannot lose one of them.
FileDescriptor LockStore(const std::filesystem::path& file) {
  const std::filesystem::path lock_path = file.string() + kLockSuffix;
  // O_NOFOLLOW refuses a lock path that is a symbolic link, and O_CREAT makes the lock file at the
  // first sign-in.
  FileDescriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kOwnerOnly));
  if (!lock.IsOpen()) FailWithErrno(lock_path, "无法打开");
  // Blocks until no other process holds the lock, retrying a wait cut short by a signal; any other
  // error throws. The lock is dropped when the returned descriptor is closed.
  while (::flock(lock.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) FailWithErrno(lock_path, "无法加锁");
  }
  return lock;
}

rapidjson::Document EmptyStore() {
  rapidjson::Document store(rapidjson::kObjectType);
  auto& allocator = store.GetAllocator();
  store.AddMember("format", rapidjson::StringRef(LocalUserStore::kFormat), allocator);
  store.AddMember("users", rapidjson::Value(rapidjson::kObjectType), allocator);
  return store;
}

std::string ReadWholeFile(const std::filesystem::path& file, int descriptor) {
  std::string text;
  char chunk[4096];
  while (true) {
    const ssize_t count = ::read(descriptor, chunk, sizeof chunk);
    if (count == 0) return text;
    if (count < 0) {
      if (errno == EINTR) continue;
      FailWithErrno(file, "无法读取");
    }
    text.append(chunk, static_cast<std::size_t>(count));
  }
}

rapidjson::Document ReadStore(const std::filesystem::path& file) {
  FileDescriptor input(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!input.IsOpen()) {
    // A missing file is not damage: the first sign-in starts from an empty store, and its write
    // creates the file.
    if (errno == ENOENT) return EmptyStore();
    FailWithErrno(file, "无法打开");
  }
  struct stat status {};
  if (::fstat(input.Get(), &status) != 0) FailWithErrno(file, "无法读取");
  if (!S_ISREG(status.st_mode)) Fail(file, "不是普通文件");
  // A store copied in with looser permissions is narrowed before it is used.
  if ((status.st_mode & 07777) != kOwnerOnly && ::fchmod(input.Get(), kOwnerOnly) != 0) {
    FailWithErrno(file, "无法设为仅所有者可读写");
  }
  const std::string text = ReadWholeFile(file, input.Get());
  // Checked before parsing, so a deeply nested file is refused instead of being handed to the
  // parser.
  if (!JsonNestingWithin(text)) Fail(file, "已损坏: 嵌套超过 256 层");
  rapidjson::Document store;
  store.Parse(text.data(), text.size());
  if (store.HasParseError() || !store.IsObject()) Fail(file, "已损坏: 不是 JSON 对象");
  // The tag must equal kFormat exactly; a store of any other format is refused, not converted.
  const auto format = store.FindMember("format");
  if (format == store.MemberEnd() || !format->value.IsString() ||
      std::strcmp(format->value.GetString(), LocalUserStore::kFormat) != 0) {
    Fail(file, "格式不受支持");
  }
  const auto users = store.FindMember("users");
  if (users == store.MemberEnd() || !users->value.IsObject()) Fail(file, "已损坏: 缺少 users");
  return store;
}

// Loops until every byte is out: a short write advances data and shrinks size, EINTR retries, and
// any other error throws.
void WriteAll(const std::filesystem::path& file, int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count = ::write(descriptor, data, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      FailWithErrno(file, "无法写入");
    }
    data += count;
    size -= static_cast<std::size_t>(count);
  }
}

// The store is written whole to the store path plus ".tmp", flushed with fsync and closed with its
// result checked, then renamed over the store, so a reader sees either the old file or the new
// one. The temporary name is fixed, and the store lock held by SignIn keeps it to one writer at a
// time.
void WriteStore(const std::filesystem::path& file, const rapidjson::Document& store) {
  rapidjson::StringBuffer text;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
  store.Accept(writer);
  const std::filesystem::path temporary = file.string() + kTemporarySuffix;
  FileDescriptor output(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kOwnerOnly));
  if (!output.IsOpen()) FailWithErrno(temporary, "无法创建");
  // A temporary file left by an earlier crash keeps its old mode through O_CREAT.
  if (::fchmod(output.Get(), kOwnerOnly) != 0) FailWithErrno(temporary, "无法设为仅所有者可读写");
  WriteAll(temporary, output.Get(), text.GetString(), text.GetSize());
  if (::fsync(output.Get()) != 0) FailWithErrno(temporary, "无法写入");
  // close can report an error that write did not, so it is checked before the rename makes the
  // file the store.
  if (!output.Close()) FailWithErrno(temporary, "无法写入");
  if (::rename(temporary.c_str(), file.c_str()) != 0) FailWithErrno(file, "无法替换");
}

[[noreturn]] void FailDamagedRecord(const std::filesystem::path& file) {
  Fail(file, "已损坏: 用户记录不完整");
}

}  // namespace

LocalUserStore::LocalUserStore(std::filesystem::path directory) : file_path_(std::move(directory) / kFileName) {}

std::optional<LocalUser> LocalUserStore::SignIn(const std::string& user_name, const std::string& password) {
  // An empty name is a caller error (std::invalid_argument), not a store failure.
  if (user_name.empty()) throw std::invalid_argument("a local user needs a user name");
  std::error_code error;
  std::filesystem::create_directories(file_path_.parent_path(), error);
  if (error) Fail(file_path_, "所在目录无法创建: " + error.message());
  const FileDescriptor lock = LockStore(file_path_);
  rapidjson::Document store = ReadStore(file_path_);
  rapidjson::Value& users = store["users"];
  // A non-owning reference to the caller's string, used only to look the name up; the key stored
  // for a new user is copied with TextValue at the insertion below.
  const rapidjson::Value name(
      rapidjson::StringRef(user_name.data(), static_cast<rapidjson::SizeType>(user_name.size())));

  if (const auto existing = users.FindMember(name); existing != users.MemberEnd()) {
    rapidjson::Value& record = existing->value;
    // A record that is not an object, has no user id or has unreadable hash members throws before
    // anything is written, so the file is left as it is.
    if (!record.IsObject()) FailDamagedRecord(file_path_);
    const std::string user_id = TextMember(record, "user_id");
    const std::optional<PasswordHash> stored = ReadPasswordHash(record);
    if (user_id.empty() || !stored) FailDamagedRecord(file_path_);
    // A wrong password returns nullopt without writing anything.
    if (!VerifyPassword(password, *stored)) return std::nullopt;
    // Only a caller who knows the password can move its record to the
    // current hash function, so the upgrade happens here.
    if (NeedsRehash(*stored)) {
      // Replaces the record's hash members in place and writes the whole store back while the lock
      // is still held.
      WritePasswordHash(HashPassword(password), record, store.GetAllocator());
      WriteStore(file_path_, store);
    }
    return LocalUser{user_id, user_name};
  }

  const LocalUser user{RandomUuid(), user_name};
  auto& allocator = store.GetAllocator();
  rapidjson::Value record(rapidjson::kObjectType);
  record.AddMember("user_id", TextValue(user.user_id, allocator), allocator);
  WritePasswordHash(HashPassword(password), record, allocator);
  users.AddMember(TextValue(user_name, allocator), record, allocator);
  WriteStore(file_path_, store);
  return user;
}

}  // namespace gxlib::net
