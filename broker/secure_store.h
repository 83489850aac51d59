#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"
#include "broker/keyring.h"
#include "broker/user_state.h"

namespace lumitrove::broker {

inline constexpr char kStateFileName[] = "user-state.json";
// Beside the state file; an advisory lock on it serialises every broker of the user.
inline constexpr char kStateLockName[] = ".state.lock";

// The data directory of the user's state: "lumitrove" under XDG_DATA_HOME, else
// ".local/share/lumitrove" under HOME. A relative value counts as unset, as the XDG base
// directory rules say: it would name a place under whatever the working directory is. Fails
// with "Linux user directory unavailable" when neither gives an absolute path.
base::Result<std::string> StateDirectory(const std::function<const char*(const char*)>& getenv);

// Creates the directory and any missing parents, each with mode 0700.
base::Status MakePrivateDirectories(const std::string& path);

// The user's encrypted state. Opening never fails: a failure is remembered, every operation
// then returns it and the file is never written. All access is serialised by one lock; writes
// are also serialised with any other broker of the same user through the lock file.
class SecureStore {
 public:
  // Flushes the directory entry of a replaced state file to disk.
  using DirectorySync = std::function<base::Status(const std::string& dir)>;

  static std::unique_ptr<SecureStore> OpenAt(std::string dir, const Keyring& keyring,
                                             DirectorySync sync_directory = nullptr);

  SecureStore(const SecureStore&) = delete;
  SecureStore& operator=(const SecureStore&) = delete;

  // Runs `reader` under the store's lock, or returns the remembered failure.
  base::Status Read(const std::function<void(const UserState&)>& reader) const;

  // Runs `mutation` and persists the result under the lock. When either fails the state in
  // memory is put back as it was; the file then still holds the previous state.
  base::Status Change(const std::function<base::Status(UserState&)>& mutation);

  // The failure that made the state unreadable, if any.
  std::optional<base::Error> read_error() const;

 private:
  explicit SecureStore(std::string dir) : dir_(std::move(dir)) {}
  base::Status Open(const Keyring& keyring);
  // Writes the state; the caller holds both the store's lock and the lock file.
  base::Status PersistLocked();

  mutable std::mutex mu_;
  std::string dir_;
  std::string key_;
  UserState state_;
  std::optional<base::Error> read_error_;
  base::UniqueFd lock_file_;
  DirectorySync sync_directory_;
};

base::Status SyncDirectory(const std::string& dir);

}  // namespace lumitrove::broker
