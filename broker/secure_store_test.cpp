/*
 * Exercises the encrypted state store against real files in a temporary directory, with keyrings
 * kept in memory or in a plain file. The fixture's directory and keyring outlive the stores a test
 * opens, so dropping a store and opening another plays a restart, and two open at once play two
 * brokers. Tests of damage first let a store create a key and a sealed file, then alter the file,
 * its directory or the keyring behind the store's back and check the error text and the raw bytes
 * left on disk. The later tests add threads, forked processes and a lock held by the test itself.
 * Cases that give a file to another owner need the privilege to chown.
 */
#include "broker/secure_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/state_cipher.h"
#include "broker/testing/test_dir.h"

namespace lumitrove::broker {
namespace {

using ::testing::HasSubstr;
using testing::TestDir;

// Follows symbolic links, and gives an empty string for a file that cannot be opened, so equal
// results alone do not prove that the file exists.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Unlinking first means the path gets a newly created file, as when another broker replaces the
// state, and a symbolic link at the path is replaced instead of written through. It returns void
// because the ASSERT macros need that; a failed one leaves this helper but not the calling test.
void WriteBytes(const std::string& path, const std::string& data, mode_t mode = 0600) {
  ::unlink(path.c_str());
  // The umask can take bits away from the mode given here, so the fchmod below sets it exactly.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::fchmod(fd, mode);
  ::close(fd);
}

// A keyring in memory that counts how often a key was made.
struct MemoryKeyring {
  // Empty means that the keyring answers and holds no key, which is not the same as a failed load.
  std::optional<std::string> key;
  int stores = 0;
  // Makes load return an error instead of "no key". The store has to tell the two apart: no key on
  // a first start calls for a new one, an error does not.
  bool fail_load = false;

  // The callbacks hold a pointer to this object, so it must stay in place and outlive the stores
  // using them. In return, a key removed or a flag set later is seen by the next call.
  Keyring Get() {
    Keyring k;
    k.load = [this]() -> base::Result<std::optional<std::string>> {
      if (fail_load) return base::Error("secret service unavailable");
      return key;
    };
    k.store = [this](const std::string& new_key) -> base::Status {
      key = new_key;
      ++stores;
      return base::Ok();
    };
    return k;
  }
};

// The members are public because the lambdas in the condition table below reach them from outside
// the class.
class SecureStoreTest : public ::testing::Test {
 public:
  // Two levels below the temporary directory, so that a first opening has to create parents too,
  // and a test can loosen "data" without touching the data directory itself.
  std::string Dir() const { return tmp.path() + "/data/lumitrove"; }
  std::string File() const { return Dir() + "/" + kStateFileName; }
  std::unique_ptr<SecureStore> Open() { return SecureStore::OpenAt(Dir(), keyring.Get()); }

  // A failed read is recorded by EXPECT and gives an empty id; ASSERT cannot be used in a function
  // that returns a value.
  std::string DeviceId(SecureStore& store) {
    std::string id;
    EXPECT_TRUE(store.Read({}, [&](const UserState& s) { id = s.device_id; }));
    return id;
  }

  // Seals `json` with the keyring's key and writes it as the state file.
  void PlantState(const std::string& json) {
    // Needs a key in the keyring already, so a test opens a store once before planting anything.
    auto sealed = SealState(*keyring.key, json);
    ASSERT_TRUE(sealed);
    WriteBytes(File(), *sealed);
  }

  TestDir tmp;
  MemoryKeyring keyring;
};

TEST_F(SecureStoreTest, FirstStartMakesKeyAndStateThatLaterStartsFind) {
  std::string id;
  {
    auto store = Open();
    ASSERT_FALSE(store->read_error()) << store->read_error()->text();
    id = DeviceId(*store);
  }
  // The form of a random (version 4) UUID: the fixed 4 is the version, and the digit from 8, 9, a
  // or b carries the variant.
  EXPECT_THAT(id, ::testing::MatchesRegex(
                      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(keyring.stores, 1);
  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = Open();
  ASSERT_FALSE(again->read_error());
  EXPECT_EQ(DeviceId(*again), id);
  // Still one: the second opening loaded the key. A second key would have made the file sealed
  // with the first one undecryptable.
  EXPECT_EQ(keyring.stores, 1);
  // Expected values come from a default-constructed state, so the test keeps holding when a
  // default changes.
  UserState defaults;
  EXPECT_TRUE(again->Read({}, [&](const UserState& s) {
    EXPECT_EQ(s.sites, defaults.sites);
    EXPECT_FALSE(s.library.has_value());
  }));
}

TEST_F(SecureStoreTest, ChangesSurviveRestart) {
  auto store = Open();
  ASSERT_TRUE(store->Change({}, [](UserState& s) {
    // Quotes, angle brackets and an ampersand are characters that JSON writers may escape; they
    // must come back as they went in.
    s.library = "{\"a\":\"<&>\"}";
    s.ping_cache = "cache";
    s.sites.excluded_domains = {"a.com", "b.com"};
    s.presence = PresenceSettings{"token", "dev", {{"p1", "x"}}};
    // The largest 64-bit unsigned value. Passed through a double it would round up to
    // 18446744073709551616 and no longer fit, so this shows that the number is kept as an integer.
    s.sequence = 18446744073709551615ull;
    return base::Ok();
  }));
  UserState before;
  EXPECT_TRUE(store->Read({}, [&](const UserState& s) { before = s; }));
  // Closes the first store before the next one opens, so what is read below can come only from the
  // file.
  store.reset();
  auto again = Open();
  UserState after;
  ASSERT_TRUE(again->Read({}, [&](const UserState& s) { after = s; }));
  EXPECT_EQ(after, before);
}

// Each condition makes the file unreadable; the broker must then never touch it.
struct FileCondition {
  // Becomes the end of the test's name, where only letters, digits and underscores are allowed.
  const char* name;
  std::function<void(SecureStoreTest&, const std::string& file)> make;
  // Part of the expected error text. It ties the refusal to this condition, so a case cannot pass
  // because something else went wrong.
  const char* cause;
  // Found by GoogleTest through the argument's type; without it a failure would print the struct
  // as raw bytes.
  friend void PrintTo(const FileCondition& c, std::ostream* os) { *os << c.name; }
};

class UnreadableFileTest : public SecureStoreTest,
                           public ::testing::WithParamInterface<FileCondition> {};

TEST_P(UnreadableFileTest, LeavesFileUnreadAndByteIdentical) {
  Open().reset();  // a valid state and key to start from
  GetParam().make(*this, File());
  struct stat before {};
  // lstat looks at the link itself in the symbolic link case, so a store that replaced the link
  // with a regular file would show up in st_mode.
  ASSERT_EQ(::lstat(File().c_str(), &before), 0);
  std::string bytes = ReadBytes(File());
  int stores = keyring.stores;

  auto store = Open();
  ASSERT_TRUE(store->read_error());
  EXPECT_THAT(store->read_error()->text(),
              HasSubstr("private state could not be read; it was not overwritten: "));
  EXPECT_THAT(store->read_error()->text(), HasSubstr(GetParam().cause));
  EXPECT_FALSE(store->Read({}, [](const UserState&) {}));
  // The mutation itself would succeed, so a failure here comes from the remembered error.
  EXPECT_FALSE(store->Change({}, [](UserState& s) {
    s.ping_cache = "x";
    return base::Ok();
  }));

  struct stat after {};
  ASSERT_EQ(::lstat(File().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  // Catches a rewrite that leaves the same bytes behind.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadBytes(File()), bytes);
  // When a state file exists, a missing key must be an error. A fresh key could not decrypt that
  // file, and storing it would hide the loss.
  EXPECT_EQ(keyring.stores, stores);
}

// The cases cover the file's type, mode and owner, its sealed form, the JSON inside and the key.
// Those using PlantState are sealed correctly, so decryption succeeds and the refusal has to come
// from checking the content.
INSTANTIATE_TEST_SUITE_P(
    Conditions, UnreadableFileTest,
    ::testing::Values(
        FileCondition{"SymbolicLink",
                      [](SecureStoreTest&, const std::string& f) {
                        std::string real = f + ".real";
                        ::rename(f.c_str(), real.c_str());
                        // The target is the valid file just moved aside, so the link is the one
                        // thing wrong.
                        ASSERT_EQ(::symlink(real.c_str(), f.c_str()), 0);
                      },
                      "unsafe private state file"},
        FileCondition{"GroupReadable",
                      [](SecureStoreTest&, const std::string& f) { ::chmod(f.c_str(), 0640); },
                      "unsafe private state file"},
        FileCondition{"OtherOwner",
                      [](SecureStoreTest&, const std::string& f) {
                        // An offset from the current uid gives a different owner whoever runs the
                        // test; -1 leaves the group alone.
                        ASSERT_EQ(::chown(f.c_str(), ::getuid() + 4242, -1), 0);
                      },
                      "unsafe private state file"},
        FileCondition{
            "TooShort",
            [](SecureStoreTest&, const std::string& f) { WriteBytes(f, std::string(27, 'x')); },
            "invalid protected state"},
        FileCondition{"OneFlippedByte",
                      [](SecureStoreTest&, const std::string& f) {
                        std::string b = ReadBytes(f);
                        // Flips the lowest bit of the middle byte. The length and the file's
                        // attributes still pass, which leaves authentication to notice.
                        b[b.size() / 2] ^= 0x01;
                        WriteBytes(f, b);
                      },
                      "authentication"},
        FileCondition{"WrongVersion",
                      [](SecureStoreTest& t, const std::string&) {
                        t.PlantState(R"({"version":2,"deviceId":"0123456789abcdef"})");
                      },
                      "invalid user state"},
        FileCondition{"ShortDeviceId",
                      [](SecureStoreTest& t, const std::string&) {
                        // Fifteen characters, one fewer than the id that
                        // DecodesCaseBlindOverDefaults expects to be accepted.
                        t.PlantState(R"({"version":1,"deviceId":"0123456789abcde"})");
                      },
                      "invalid user state"},
        FileCondition{
            "WrongValueType",
            [](SecureStoreTest& t, const std::string&) {
              t.PlantState(
                  R"({"version":1,"deviceId":"0123456789abcdef","sites":{"enabled":"yes"}})");
            },
            "invalid user state"},
        FileCondition{"KeyLostFromKeyring",
                      [](SecureStoreTest& t, const std::string&) { t.keyring.key.reset(); },
                      "state key unavailable"},
        FileCondition{"KeyringFails",
                      [](SecureStoreTest& t, const std::string&) { t.keyring.fail_load = true; },
                      "state key unavailable"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys match whatever their case, an unknown key such as "extra" is skipped, and an object that is
// present overrides just the fields it names.
TEST_F(SecureStoreTest, DecodesCaseBlindOverDefaults) {
  Open().reset();
  PlantState(
      R"({"VERSION":1,"DeviceID":"0123456789abcdef","extra":[1,2],"Sites":{"Enabled":true}})");
  auto store = Open();
  ASSERT_FALSE(store->read_error()) << store->read_error()->text();
  EXPECT_TRUE(store->Read({}, [](const UserState& s) {
    EXPECT_EQ(s.device_id, "0123456789abcdef");
    EXPECT_TRUE(s.sites.enabled);
    EXPECT_TRUE(s.sites.bypass_russian_domains);  // missing key keeps its default
  }));
}

// A load that fails must not be taken for an empty keyring: the real key may still be there, and a
// new one would take its place.
TEST_F(SecureStoreTest, KeyringFailureOnFirstStartCreatesNothing) {
  keyring.fail_load = true;
  auto store = Open();
  ASSERT_TRUE(store->read_error());
  EXPECT_FALSE(std::filesystem::exists(File()));
  EXPECT_EQ(keyring.stores, 0);
}

TEST(StateDirectoryTest, FollowsTheBaseDirectoryRules) {
  struct Case {
    const char* label;
    // Here and in home, nullptr stands for a variable that is not set.
    const char* xdg;
    const char* home;
    const char* dir;  // nullptr: none
  } cases[] = {
      {"data home", "/d", "/h", "/d/lumitrove"},
      {"empty data home", "", "/h", "/h/.local/share/lumitrove"},
      {"relative data home", "data", "/h", "/h/.local/share/lumitrove"},
      {"relative home beside a data home", "/d", "h", "/d/lumitrove"},
      {"relative home", nullptr, "h", nullptr},
      {"dot home", nullptr, ".", nullptr},
      {"nothing", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Answers from the table row, so the environment of the test process plays no part. In the
    // third row "data" is relative and counts as unset, so "/h" decides and the result is
    // "/h/.local/share/lumitrove".
    auto dir = StateDirectory([&](const char* name) -> const char* {
      return std::string_view(name) == "XDG_DATA_HOME" ? c.xdg
             : std::string_view(name) == "HOME"        ? c.home
                                                       : nullptr;
    });
    if (c.dir == nullptr) {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error().text(), "Linux user directory unavailable");
    } else {
      ASSERT_TRUE(dir) << dir.error().text();
      EXPECT_EQ(*dir, c.dir);
    }
  }
}

TEST_F(SecureStoreTest, DataDirectoryOfTheUserIsTightenedAndOneOfAnotherRefused) {
  std::filesystem::create_directories(Dir());
  ::chmod(Dir().c_str(), 0755);
  {
    auto store = Open();
    EXPECT_FALSE(store->read_error());
    struct stat st {};
    ::stat(Dir().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // The contents are still the valid state made above, so the owner is the one difference.
  // Tightening the mode would not help here, since the owner could widen it again.
  ASSERT_EQ(::chown(Dir().c_str(), ::getuid() + 4242, -1), 0);
  auto foreign = Open();
  ASSERT_TRUE(foreign->read_error());
  EXPECT_THAT(foreign->read_error()->text(),
              HasSubstr("private state directory owned by another user"));
}

// A home reached through symbolic links, as on machines whose /home links to another disk:
// the state is stored and read back through the link, and lives where the link leads.
TEST_F(SecureStoreTest, HomeThroughSymbolicLinksStoresAndReadsTheState) {
  std::string real_home = tmp.path() + "/disk/home/user";
  std::filesystem::create_directories(real_home);
  std::string linked_root = tmp.path() + "/home";
  ASSERT_EQ(::symlink((tmp.path() + "/disk/home").c_str(), linked_root.c_str()), 0);
  std::string dir = linked_root + "/user/.local/share/lumitrove";

  std::string id;
  {
    auto store = SecureStore::OpenAt(dir, keyring.Get());
    ASSERT_FALSE(store->read_error()) << store->read_error()->text();
    id = DeviceId(*store);
    ASSERT_TRUE(store->Change({}, [](UserState& s) {
      s.library = "kept";
      return base::Ok();
    }));
  }
  // Looks under the real path, without the link, to show where the file ended up.
  EXPECT_TRUE(
      std::filesystem::is_regular_file(real_home + "/.local/share/lumitrove/" + kStateFileName));
  auto again = SecureStore::OpenAt(dir, keyring.Get());
  ASSERT_FALSE(again->read_error()) << again->read_error()->text();
  EXPECT_EQ(DeviceId(*again), id);
  EXPECT_TRUE(again->Read({}, [](const UserState& s) { EXPECT_EQ(s.library, "kept"); }));
}

// The data directory itself is never a link: whoever can plant one where it would be (in a
// sticky directory, or when the system does not protect such links) would choose where the
// state goes and which directory of the user's is made private. Nothing is written or changed
// where the link leads.
TEST_F(SecureStoreTest, DataDirectoryThatIsASymbolicLinkIsRefused) {
  const std::string target = tmp.path() + "/chosen";
  std::filesystem::create_directories(target);
  ::chmod(target.c_str(), 0755);
  const std::string sticky = tmp.path() + "/shared";
  std::filesystem::create_directories(sticky);
  ::chmod(sticky.c_str(), 01777);
  // The refusal must not depend on the parent: one link sits in a sticky directory open to
  // everyone, the other in an ordinary one.
  for (const std::string& dir : {sticky + "/lumitrove", tmp.path() + "/own-link"}) {
    SCOPED_TRACE(dir);
    ASSERT_EQ(::symlink(target.c_str(), dir.c_str()), 0);
    auto store = SecureStore::OpenAt(dir, keyring.Get());
    ASSERT_TRUE(store->read_error());
    EXPECT_THAT(store->read_error()->text(), HasSubstr("redirected private state directory"));
  }
  // Both links lead to this directory, so one check covers both rounds. Even a lock file created
  // through a link would make it non-empty.
  EXPECT_TRUE(std::filesystem::is_empty(target));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Every directory on the way to the state must be one only the user or root can change; one
// that somebody else could rename or fill would let them swap the state under the broker.
TEST_F(SecureStoreTest, DirectoryOnTheWayThatOthersControlIsRefused) {
  std::string above = tmp.path() + "/data";
  struct Case {
    const char* label;
    std::function<void()> make;
    // False for the sticky directory: others may add entries there but cannot rename or remove the
    // user's own, so they cannot swap the data directory.
    bool refused;
  } cases[] = {
      {"owned by another user",
       [&] { ASSERT_EQ(::chown(above.c_str(), ::getuid() + 4242, -1), 0); }, true},
      {"writable by others", [&] { ::chmod(above.c_str(), 0777); }, true},
      {"writable by the group", [&] { ::chmod(above.c_str(), 0770); }, true},
      {"writable by others but sticky", [&] { ::chmod(above.c_str(), 01777); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case needs a fresh tree, or the owner or mode set by the one before would carry over.
    std::filesystem::remove_all(above);
    std::filesystem::create_directories(Dir());
    c.make();
    auto store = Open();
    if (c.refused) {
      ASSERT_TRUE(store->read_error());
      EXPECT_THAT(store->read_error()->text(),
                  HasSubstr("private state directory in an unsafe place"));
      EXPECT_FALSE(std::filesystem::exists(File()));
    } else {
      EXPECT_FALSE(store->read_error()) << store->read_error()->text();
    }
  }
}

TEST_F(SecureStoreTest, FailedChangeRestoresStateAndFile) {
  auto store = Open();
  ASSERT_TRUE(store->Change({}, [](UserState& s) {
    s.ping_cache = "kept";
    return base::Ok();
  }));
  std::string bytes = ReadBytes(File());

  struct Case {
    const char* name;
    std::function<base::Status(UserState&)> mutation;
    const char* error;
  };
  Case cases[] = {
      {"mutation fails",
       [](UserState& s) {
         // Changes the state before failing, so that there is something to put back.
         s.ping_cache = "lost";
         return base::Status(base::Error("refused"));
       },
       "refused"},
      {"state over 8 MiB",
       [](UserState& s) {
         s.ping_cache = "lost";
         // The text alone is as long as the limit; the JSON around it takes the whole over.
         s.library = std::string(kMaxStateJson, 'a');
         return base::Ok();
       },
       "private state too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = store->Change({}, c.mutation);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), c.error);
    // The read succeeding matters too: a failed change is not remembered as a read error, and the
    // store stays usable.
    EXPECT_TRUE(store->Read({}, [](const UserState& st) {
      EXPECT_EQ(st.ping_cache, "kept");
      EXPECT_FALSE(st.library.has_value());
    }));
    EXPECT_EQ(ReadBytes(File()), bytes);
  }
}

TEST_F(SecureStoreTest, FailedReplaceRemovesTemporaryFile) {
  auto store = Open();
  // The mutation runs after the state was taken from the file and before the result is persisted,
  // which is the moment needed to get in the way of the rename.
  auto s = store->Change({}, [this](UserState& st) {
    st.ping_cache = "lost";
    // A directory put in the file's place while the change runs makes the rename fail.
    ::unlink(File().c_str());
    std::filesystem::create_directories(File() + "/blocker");
    return base::Ok();
  });
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().text(), HasSubstr("replace private state"));
  for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".part")));
  }
  std::filesystem::remove_all(File());
  // No file is left at the path, and the read is still expected to give the state put back in
  // memory, with ping_cache at its empty default.
  EXPECT_TRUE(store->Read({}, [](const UserState& st) { EXPECT_EQ(st.ping_cache, ""); }));
}

// Once the rename is done the new file is what others read. Reporting a failure and putting the
// old state back would leave memory and disk disagreeing.
TEST_F(SecureStoreTest, FailureAfterRenameCountsAsSuccess) {
  auto store = SecureStore::OpenAt(Dir(), keyring.Get(), [](int) {
    return base::Status(base::Error("flush private state directory: input/output error"));
  });
  // The first start writes a state file too, so the failing flush has to be tolerated during the
  // opening as well.
  ASSERT_FALSE(store->read_error());
  ASSERT_TRUE(store->Change({}, [](UserState& s) {
    s.ping_cache = "new";
    return base::Ok();
  }));
  EXPECT_TRUE(store->Read({}, [](const UserState& s) { EXPECT_EQ(s.ping_cache, "new"); }));
  auto again = Open();
  EXPECT_TRUE(again->Read({}, [](const UserState& s) { EXPECT_EQ(s.ping_cache, "new"); }));
}

// Two brokers of one user, one per graphical session, each changing its own part of the state
// at the same time: every change of both is in the file and in what each of them reads.
TEST_F(SecureStoreTest, TwoStoresOnOneDirectoryKeepEachOthersChanges) {
  auto first = Open();
  auto second = Open();
  constexpr int kChanges = 40;
  // The field is passed as a pointer to member, so both threads run the same code on different
  // fields. Each change appends one character to what it read; a lost update would leave a string
  // shorter than 40.
  auto append = [](SecureStore& store, std::string UserState::*part, char c) {
    for (int i = 0; i < kChanges; ++i) {
      ASSERT_TRUE(store.Change({}, [&](UserState& s) {
        s.*part += c;
        return base::Ok();
      }));
    }
  };
  // std::thread copies its arguments and a store cannot be copied, hence std::ref.
  std::thread other(append, std::ref(*second), &UserState::update_preferences, 'p');
  append(*first, &UserState::ping_cache, 'c');
  other.join();
  ASSERT_TRUE(first->Change({}, [](UserState& s) {
    s.library = "library";
    return base::Ok();
  }));
  auto complete = [&](const UserState& s) {
    EXPECT_EQ(s.library, "library");
    EXPECT_EQ(s.update_preferences, std::string(kChanges, 'p'));
    EXPECT_EQ(s.ping_cache, std::string(kChanges, 'c'));
  };
  // The last change was made through the first store, so the second has to notice the replaced
  // file and take its content.
  EXPECT_TRUE(second->Read({}, complete));
  EXPECT_TRUE(first->Read({}, complete));
  first.reset();
  second.reset();
  EXPECT_TRUE(Open()->Read({}, complete));
}

TEST_F(SecureStoreTest, FileAlteredBehindTheStoreIsNeitherReadNorOverwritten) {
  auto first = Open();
  // Both stores hold a good state in memory by the time the file is altered; neither may fall back
  // on it.
  auto second = Open();
  ASSERT_TRUE(first->Change({}, [](UserState& s) {
    s.ping_cache = "cache";
    return base::Ok();
  }));
  std::string altered = ReadBytes(File());
  altered[altered.size() / 2] ^= 0x01;
  // Puts a new file at the path, so it differs from the one each store remembers and has to be
  // read again.
  WriteBytes(File(), altered);
  for (SecureStore* store : {first.get(), second.get()}) {
    auto changed = store->Change({}, [](UserState& s) {
      s.library = "lost";
      return base::Ok();
    });
    ASSERT_FALSE(changed);
    EXPECT_THAT(changed.error().text(), HasSubstr("authentication"));
    EXPECT_FALSE(store->Read({}, [](const UserState&) {}));
  }
  EXPECT_EQ(ReadBytes(File()), altered);
  for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".part")));
  }
}

// Saves cut short by a kill leave their temporary files; the next opening takes them away,
// and nothing else that merely looks like them.
TEST_F(SecureStoreTest, OpeningRemovesWhatCutSavesLeftAndNothingElse) {
  std::string id = DeviceId(*Open());
  std::string outside = tmp.path() + "/outside";
  WriteBytes(outside, "not ours to remove");
  // The second name has nothing between prefix and suffix, and still counts as a leftover.
  const std::vector<std::string> leftovers = {".state-0123456789abcdef.part", ".state-.part"};
  for (const auto& name : leftovers) WriteBytes(Dir() + "/" + name, std::string(4096, 'x'));
  // Each name fails one condition for removal: in order the prefix, the owner, being a regular
  // file (a directory, then a link), and the suffix.
  const std::vector<std::string> kept = {"keep.part", ".state-other.part", ".state-dir.part",
                                         ".state-link.part", ".state-1.partial"};
  WriteBytes(Dir() + "/keep.part", "x");
  WriteBytes(Dir() + "/.state-other.part", "x");
  ASSERT_EQ(::chown((Dir() + "/.state-other.part").c_str(), ::getuid() + 4242, -1), 0);
  std::filesystem::create_directories(Dir() + "/.state-dir.part");
  ASSERT_EQ(::symlink(outside.c_str(), (Dir() + "/.state-link.part").c_str()), 0);
  WriteBytes(Dir() + "/.state-1.partial", "x");

  auto store = Open();
  ASSERT_FALSE(store->read_error()) << store->read_error()->text();
  EXPECT_EQ(DeviceId(*store), id);
  struct stat st {};
  for (const auto& name : leftovers)
    EXPECT_NE(::lstat((Dir() + "/" + name).c_str(), &st), 0) << name;
  // lstat again, because stat would follow the link and report on its target.
  for (const auto& name : kept) EXPECT_EQ(::lstat((Dir() + "/" + name).c_str(), &st), 0) << name;
  EXPECT_EQ(ReadBytes(outside), "not ours to remove");
}

// A keyring that answers once the test lets it, as a secret service does behind a prompt.
class GatedKeyring {
 public:
  explicit GatedKeyring(Keyring inner) : inner_(std::move(inner)) {}
  Keyring Get() {
    // Starts as a copy of the inner keyring, so store passes straight through and only load waits
    // at the gate.
    Keyring k = inner_;
    k.load = [this] {
      std::unique_lock lock(mu_);
      // The predicate covers a Release that came before the wait, as well as spurious wakeups.
      released_cv_.wait(lock, [this] { return released_; });
      return inner_.load();
    };
    return k;
  }
  // Opens the gate for good: later loads pass at once, and calling it twice does no harm.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    released_cv_.notify_all();
  }

 private:
  Keyring inner_;
  std::mutex mu_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

TEST_F(SecureStoreTest, BackgroundOpeningHoldsOnlyTheUsersOfTheState) {
  ASSERT_TRUE(Open()->Change({}, [](UserState& s) {
    s.library = "stored";
    return base::Ok();
  }));
  GatedKeyring gated(keyring.Get());
  auto store = SecureStore::OpenInBackground(Dir(), gated.Get(), base::Context::Background());
  // Let go before the store waits for its opening thread, whatever fails here.
  struct ReleaseAtEnd {
    GatedKeyring& keyring;
    // Locals are destroyed in reverse order: this releases the gate, then the store's destructor
    // joins its opener, and the gate goes last. Declared before the store, it would run too late
    // and the join would never end.
    ~ReleaseAtEnd() { keyring.Release(); }
  } release_at_end{gated};
  // A user whose context ends while the keyring has not answered is told so; nothing is written.
  std::string bytes = ReadBytes(File());
  // Shared by the read and the change below. The read uses up the 50 ms, so the change meets a
  // context that has already ended.
  auto ended = base::Context::Background().WithTimeout(std::chrono::milliseconds(50));
  auto read = store->Read(ended, [](const UserState&) {});
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().text(), HasSubstr("private state still opening"));
  EXPECT_FALSE(store->Change(ended, [](UserState& s) {
    s.library = "lost";
    return base::Ok();
  }));
  EXPECT_EQ(ReadBytes(File()), bytes);
  // One that waits gets the state as soon as the keyring answers.
  std::string library;
  // The gate may open before this thread starts to wait or after; both orders must give the stored
  // state. The join below makes it fine to look at library without a lock.
  std::thread reader([&] {
    EXPECT_TRUE(store->Read({}, [&](const UserState& s) { library = s.library.value_or(""); }));
  });
  gated.Release();
  reader.join();
  EXPECT_EQ(library, "stored");
}

TEST_F(SecureStoreTest, BackgroundOpeningWaitingForAnotherBrokersLockEndsWithTheLifetime) {
  // Leaves the lock file behind; the open below does not create it.
  Open().reset();
  // Another broker holds the lock while its own secret service answers slowly.
  base::UniqueFd other(::open((Dir() + "/" + kStateLockName).c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(other);
  // A flock belongs to the open file description, so this one blocks the store even though both
  // are in the same process.
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
  base::Context lifetime = base::Context::Background().WithCancel();
  auto store = SecureStore::OpenInBackground(Dir(), keyring.Get(), lifetime);
  auto waited = base::Context::Background().WithTimeout(std::chrono::milliseconds(50));
  EXPECT_FALSE(store->Read(waited, [](const UserState&) {}));
  lifetime.Cancel();
  // Waits for the opening to end while the test still holds the lock, so it returns only if the
  // cancel ended the opener's wait.
  ASSERT_TRUE(store->read_error());
  EXPECT_THAT(store->read_error()->text(), HasSubstr("lock private state"));
}

// A keyring shared through a file, slow enough that two brokers starting together overlap.
Keyring SlowFileKeyring(const std::string& path) {
  Keyring k;
  // The key is kept in a file because forked children do not share memory; each would have its own
  // copy of a MemoryKeyring.
  k.load = [path]() -> base::Result<std::optional<std::string>> {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!std::filesystem::exists(path)) return std::optional<std::string>();
    return std::optional<std::string>(ReadBytes(path));
  };
  k.store = [path](const std::string& key) -> base::Status {
    // Widens the gap between finding no key and storing one. Without the lock file both brokers
    // would find nothing at about 200 ms and each would store its own key at about 300 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WriteBytes(path, key);
    return base::Ok();
  };
  return k;
}

TEST_F(SecureStoreTest, TwoBrokersStartingTogetherShareOneKey) {
  std::string keyfile = tmp.path() + "/keyring";
  int pipes[2][2];
  pid_t pids[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::pipe(pipes[i]), 0);
    pids[i] = ::fork();
    ASSERT_GE(pids[i], 0);
    // The child leaves through _exit, so it never returns into the test framework, whose remaining
    // work belongs to the parent.
    if (pids[i] == 0) {
      auto store = SecureStore::OpenAt(Dir(), SlowFileKeyring(keyfile));
      std::string id = store->read_error() ? "unreadable" : DeviceId(*store);
      (void)!::write(pipes[i][1], id.data(), id.size());
      ::_exit(0);
    }
    ::close(pipes[i][1]);
  }
  std::string ids[2];
  for (int i = 0; i < 2; ++i) {
    char buf[256];
    // One read is enough, since the child sends its short id in a single write. A child that died
    // early gives end of file and so an empty id.
    ssize_t n = ::read(pipes[i][0], buf, sizeof buf);
    ids[i].assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    ::close(pipes[i][0]);
    ::waitpid(pids[i], nullptr, 0);
  }
  EXPECT_NE(ids[0], "unreadable");
  EXPECT_EQ(ids[0], ids[1]);
  // Two children that both died would have sent equal, empty ids; comparing with a later opening
  // rules that out.
  auto later = SecureStore::OpenAt(Dir(), SlowFileKeyring(keyfile));
  ASSERT_FALSE(later->read_error()) << later->read_error()->text();
  EXPECT_EQ(DeviceId(*later), ids[0]);
}

TEST_F(SecureStoreTest, KillDuringWritesNeverLeavesUndecryptableFile) {
  // The key must exist before the fork: a key made by a child would be stored in its copy of the
  // keyring and be gone after the kill.
  Open().reset();
  for (int round = 0; round < 8; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto store = Open();
      for (int i = 0;; ++i) {
        (void)store->Change({}, [i](UserState& s) {
          // Length and letter change with each write, so successive files differ. For i = 27 it is
          // 65563 times 'b'.
          s.library = std::string(64 * 1024 + i % 1000, static_cast<char>('a' + i % 26));
          return base::Ok();
        });
      }
    }
    // The delays run from 30 ms to 149 ms in steps of 17, so the kills land at different points of
    // a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + round * 17));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The kernel drops the killed child's lock with its descriptors, so this opening is not left
    // waiting for it.
    auto store = Open();
    ASSERT_FALSE(store->read_error()) << "round " << round << ": " << store->read_error()->text();
  }
}

}  // namespace
}  // namespace lumitrove::broker
