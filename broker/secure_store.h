#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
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
// then returns it and the file is never written. Access within the process is serialised by
// one lock; changes are read-modify-write under the lock file, so several brokers of the same
// user (one per graphical session) share the file without losing each other's changes.
class SecureStore {
 public:
  // Flushes the directory entry of a replaced state file to disk, given the directory's
  // descriptor.
  using DirectorySync = std::function<base::Status(int dir_fd)>;

  // Opens the store on the calling thread.
  static std::unique_ptr<SecureStore> OpenAt(std::string dir, const Keyring& keyring,
                                             DirectorySync sync_directory = nullptr);
  // Returns at once and opens the store on a thread of its own: the secret service may take
  // as long as a person takes to answer an unlock prompt, and only the methods that need the
  // state should wait for it. A wait for another broker's hold on the lock file ends with
  // `lifetime`; the keyring's runs carry their own bounds.
  static std::unique_ptr<SecureStore> OpenInBackground(std::string dir, Keyring keyring,
                                                       base::Context lifetime,
                                                       DirectorySync sync_directory = nullptr);

  // Waits for the opening thread, if any.
  ~SecureStore();
  SecureStore(const SecureStore&) = delete;
  SecureStore& operator=(const SecureStore&) = delete;

  // Runs `reader` under the store's lock on the state as the file now holds it (another
  // broker's changes included). Fails with the remembered failure, with the failure to read a
  // file another broker replaced, or when ctx ends before the opening does.
  base::Status Read(const base::Context& ctx, const std::function<void(const UserState&)>& reader);

  // Runs `mutation` on the state as the file now holds it and persists the result, all under
  // the store's lock and the lock file. When either fails the state in memory is put back as it
  // was; the file then still holds the previous state. ctx bounds the waits for the opening and
  // for the lock file.
  base::Status Change(const base::Context& ctx,
                      const std::function<base::Status(UserState&)>& mutation);

  // The failure that made the state unreadable, if any; waits for the opening to end.
  std::optional<base::Error> read_error() const;

 private:
  // Which file the state in memory came from. The descriptor of that file is kept open, so its
  // inode cannot be freed and reused by a later file that would then look the same.
  struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
  };

  explicit SecureStore(std::string dir) : dir_(std::move(dir)) {}
  void RunOpen(const Keyring& keyring, const base::Context& ctx);
  base::Status Open(const Keyring& keyring, const base::Context& ctx);
  // Ok once the opening has ended, else ctx's end.
  base::Status AwaitOpen(const base::Context& ctx) const;
  // Takes the state from the file when it is not the one the state in memory came from. The
  // caller holds the store's lock.
  base::Status ReloadLocked();
  // Adopts a sealed file's content as the state; `file` is the descriptor it was read from.
  base::Status AdoptLocked(const std::string& sealed, base::UniqueFd file);
  // Writes the state; the caller holds both the store's lock and the lock file.
  base::Status PersistLocked();
  void Remember(base::UniqueFd file);
  bool IsRemembered(const struct stat& st) const;

  mutable std::mutex open_mu_;
  mutable std::condition_variable open_done_;
  bool opened_ = false;
  std::thread opener_;

  mutable std::mutex mu_;
  std::string dir_;  // as given; used only to find and check the directory
  // The data directory as checked: every access goes through it, never by its path again.
  base::UniqueFd dir_fd_;
  std::string key_;
  UserState state_;
  std::optional<base::Error> read_error_;
  base::UniqueFd lock_file_;
  base::UniqueFd state_file_;
  std::optional<FileIdentity> identity_;
  DirectorySync sync_directory_;
};

base::Status SyncDirectory(int dir_fd);

}  // namespace lumitrove::broker
