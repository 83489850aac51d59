/*
 * Calls PrepareListener as root on paths in a temporary directory and checks the owners, modes and
 * error texts that result. GroupWithGid and NoGroup stand in for the system's group database, so
 * the outcome does not depend on the machine's groups. Cases that need just the outcome go through
 * Prepare, which reduces it to a string; cases that look at the live socket keep the listener
 * themselves.
 */
#include "helper/elevation/prepare_listener.h"

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "common/testing/test_files.h"
#include "tests/rigs/rig.h"

namespace lumitrove::elevation {
namespace {

using common::testing::Chown;
using common::testing::MakeDir;

// Answers for lumitrove alone, so a lookup under another name surfaces as an error. The gid text
// is handed back unchecked, which lets a case feed in malformed ids such as "12a".
LookupGroupFunc GroupWithGid(std::string gid) {
  return [gid](const std::string& name) -> base::Result<GroupRecord> {
    if (name != "lumitrove") return base::Error("unexpected group " + name);
    return GroupRecord{name, gid};
  };
}

base::Result<GroupRecord> NoGroup(const std::string&) { return base::Error("no such group"); }

// Yields "ok" or the error's text, so one comparison covers both success and the reason for a
// refusal. The listener lives only until the return.
std::string Prepare(const std::string& path, const LookupGroupFunc& lookup = GroupWithGid("4321")) {
  base::Result<UnixListener> l = PrepareListener(path, lookup);
  return l.ok() ? "ok" : l.error().text();
}

// Uses lstat so that a symbolic link would be seen as a link. If the call fails, the zeroed struct
// makes the callers' type and mode checks fail too.
struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// bind creates the socket file, and closing the descriptor on return does not remove it. What
// stays behind is a socket file with no listener.
void MakeStaleSocket(const std::string& path) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
}

class PrepareListenerTest : public ::testing::Test {
 protected:
  // Root is needed to give a directory to uid 1234 and to expect files owned by uid 0 with group
  // 4321.
  void SetUp() override { LUMITROVE_REQUIRE_ROOT(); }
  rigs::TempDir tmp_;
};

TEST_F(PrepareListenerTest, CreatesDirectoryAndSocketWithOwnersAndModes) {
  const std::string dir = tmp_.File("run/lumitrove");
  const std::string path = dir + "/helper.sock";
  // Under 077 a requested 0755 would come out as 0700 and 0660 as 0600, so the modes below hold
  // only if they are set regardless of the mask. The mask belongs to the whole process and is
  // restored before an assertion can leave the case.
  mode_t old_mask = ::umask(077);
  base::Result<UnixListener> l = PrepareListener(path, GroupWithGid("4321"));
  ::umask(old_mask);
  ASSERT_TRUE(l.ok()) << l.error().text();
  struct stat d = Lstat(dir);
  EXPECT_TRUE(S_ISDIR(d.st_mode));
  // 07777 takes in the setuid, setgid and sticky bits, so an extra one of those fails the check as
  // well.
  EXPECT_EQ(d.st_mode & 07777, 0755u);
  EXPECT_EQ(d.st_uid, 0u);
  struct stat s = Lstat(path);
  EXPECT_TRUE(S_ISSOCK(s.st_mode));
  EXPECT_EQ(s.st_mode & 07777, 0660u);
  EXPECT_EQ(s.st_uid, 0u);
  EXPECT_EQ(s.st_gid, 4321u);
  l->Close();
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "closing removes the socket file";
}

// Whoever looks up the path finds either nothing or the socket with its final owner and mode:
// under a permissive file-creation mask a socket bound at the path would first be open to all.
TEST_F(PrepareListenerTest, SocketAppearsAtItsPathOnlyWithItsOwnerAndMode) {
  const std::string dir = tmp_.File("run");
  MakeDir(dir);
  // Non-blocking, so the read loop below ends when the queue is empty instead of waiting for
  // another event.
  base::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  // Added before the call so that its events are queued. A bind at the final path would show as
  // IN_CREATE, a later chmod or chown as IN_ATTRIB, and a rename into place as IN_MOVED_TO.
  ASSERT_GE(::inotify_add_watch(watch.get(), dir.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO), 0);
  mode_t old_mask = ::umask(0);
  base::Result<UnixListener> l = PrepareListener(dir + "/helper.sock", GroupWithGid("4321"));
  ::umask(old_mask);
  ASSERT_TRUE(l.ok()) << l.error().text();

  std::vector<std::string> events;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch.get(), buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      // Events about the directory itself carry no name, and those for other entries, such as a
      // temporary name, are passed over.
      if (event->len > 0 && std::string(event->name) == "helper.sock") {
        events.push_back(event->mask & IN_MOVED_TO ? "moved in" : "created or changed");
      }
      // Records vary in size: len counts the name with its padding, so header plus len leads to
      // the next one.
      p += sizeof(inotify_event) + event->len;
    }
  }
  EXPECT_EQ(events, std::vector<std::string>{"moved in"});
  struct stat s = Lstat(dir + "/helper.sock");
  EXPECT_TRUE(S_ISSOCK(s.st_mode));
  EXPECT_EQ(s.st_mode & 07777, 0660u);
  EXPECT_EQ(s.st_uid, 0u);
  EXPECT_EQ(s.st_gid, 4321u);
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    entries.push_back(entry.path().filename());
  }
  EXPECT_EQ(entries, std::vector<std::string>{"helper.sock"}) << "nothing is left beside it";
}

TEST_F(PrepareListenerTest, ReplacesStaleSocketAndRefusesOtherFiles) {
  const std::string path = tmp_.File("helper.sock");
  // The temporary directory is itself the socket's directory here, and any mode but 0755 would be
  // refused before the socket path mattered.
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  MakeStaleSocket(path);
  EXPECT_EQ(Prepare(path), "ok");
  ::unlink(path.c_str());
  common::testing::WriteFile(path, "x");
  EXPECT_EQ(Prepare(path), "socket path is not a stale socket");
  ::unlink(path.c_str());
  MakeDir(path);
  EXPECT_EQ(Prepare(path), "socket path is not a stale socket");
}

TEST_F(PrepareListenerTest, RefusesUnsafeSocketDirectory) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& dir);
    const char* error;
  };
  const Case cases[] = {
      {"mode 0775", [](const std::string& dir) { MakeDir(dir, 0775); },
       "socket directory is not 0755"},
      {"mode 0700", [](const std::string& dir) { MakeDir(dir, 0700); },
       "socket directory is not 0755"},
      {"owned by another user",
       [](const std::string& dir) {
         MakeDir(dir);
         Chown(dir, 1234);
       },
       "socket directory is not root-owned"},
      {"link to a proper directory",
       [](const std::string& dir) {
         // The target would pass on its own, so the refusal can come only from the link being
         // noticed.
         MakeDir(dir + ".real");
         ASSERT_EQ(::symlink((dir + ".real").c_str(), dir.c_str()), 0);
       },
       "socket directory is not a real directory"},
      {"a file", [](const std::string& dir) { common::testing::WriteFile(dir, ""); },
       "socket directory is not a real directory"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh name for each case (d0, d1 and so on) keeps one case's directory from being met by
    // the next.
    const std::string dir = tmp_.File("d" + std::to_string(n++));
    c.prepare(dir);
    EXPECT_EQ(Prepare(dir + "/helper.sock"), c.error);
  }
}

TEST_F(PrepareListenerTest, GroupIsNeededAfterTheDirectoryAndBeforeTheSocket) {
  const std::string dir = tmp_.File("run");
  const std::string path = dir + "/helper.sock";
  ASSERT_EQ(Prepare(path, NoGroup), "lumitrove group is required");
  EXPECT_EQ(Lstat(dir).st_mode & 07777, 0755u) << "the directory was prepared";
  common::testing::WriteFile(path, "x");
  // A file at the socket path would be refused if the path had been looked at.
  EXPECT_EQ(Prepare(path, NoGroup), "lumitrove group is required");
  // Starts with valid digits, so a parser that stopped at the first other character would wrongly
  // take it as 12.
  EXPECT_EQ(Prepare(path, GroupWithGid("12a")), "lumitrove group has an invalid gid");
  EXPECT_EQ(Prepare(path, GroupWithGid("")), "lumitrove group has an invalid gid");
  // The refused calls left the file in place.
  EXPECT_TRUE(S_ISREG(Lstat(path).st_mode));
}

}  // namespace
}  // namespace lumitrove::elevation
