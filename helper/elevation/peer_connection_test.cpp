/*
 * Exercises the peer checks without a helper service: this process acts as its own peer over a
 * socketpair and the live /proc, a temporary tree of symlinks stands in for /proc in the namespace
 * test, and the fdinfo parser gets literal text. Each test walks a table whose last member is the
 * expected outcome, with SCOPED_TRACE or the input text naming the row that failed.
 */
#include "helper/elevation/peer_connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/unique_fd.h"

namespace lumitrove::elevation {
namespace {

TEST(PeerConnectionTest, ThePeerMustHoldItsEndAsACloseOnExecDescriptor) {
  struct Case {
    const char* name;
    bool close_on_exec;
    bool admitted;
  };
  const Case cases[] = {
      {"created by this image", true, true},
      {"kept open across an exec", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    base::UniqueFd ours(fds[0]), theirs(fds[1]);
    if (!c.close_on_exec) {
      // F_SETFD with 0 clears FD_CLOEXEC on the peer's end alone. The helper's end keeps the flag
      // in both rows, so they differ only in the descriptor under test.
      ASSERT_EQ(::fcntl(theirs.get(), F_SETFD, 0), 0);
    }
    base::Status held =
        VerifyPeerConnection("/proc", static_cast<uint32_t>(::getpid()), ours.get());
    EXPECT_EQ(held.ok(), c.admitted) << (held.ok() ? "" : held.error().text());
  }
}

// A process root of links whose targets name mount namespaces, as the kernel's do.
TEST(PeerConnectionTest, ThePeerRunsInTheHelpersOrTheSystemsMountNamespace) {
  char pattern[] = "/tmp/peer-ns-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  auto process = [&root](const std::string& pid, const char* ns) {
    std::filesystem::create_directories(root / pid / "ns");
    if (ns != nullptr) std::filesystem::create_symlink(ns, root / pid / "ns" / "mnt");
  };
  // These two links must exist before the cases run, since each peer is compared with them:
  // 4026532777 matches neither and is refused.
  process("self", "mnt:[4026532001]");
  process("1", "mnt:[4026531841]");
  struct Case {
    const char* name;
    const char* peer_ns;  // nullptr: the link cannot be read
    bool admitted;
  };
  const Case cases[] = {
      {"the helper's own namespace", "mnt:[4026532001]", true},
      {"the system's namespace", "mnt:[4026531841]", true},
      {"a namespace of its own", "mnt:[4026532777]", false},
      {"namespace unreadable", nullptr, false},
  };
  // Counting up from 101 gives each case a fresh directory, as create_symlink throws when the link
  // already exists.
  uint32_t pid = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    process(std::to_string(++pid), c.peer_ns);
    EXPECT_EQ(VerifyPeerMountNamespace(root.string(), pid).ok(), c.admitted);
  }
  std::filesystem::remove_all(root);
}

TEST(PeerConnectionTest, CloseOnExecIsReadFromTheFlagsLine) {
  struct Case {
    const char* text;
    std::optional<bool> cloexec;  // nullopt: refused
  };
  // The value is octal: 02000002 is O_CLOEXEC (02000000) plus O_RDWR (02), while 0100002 sets a
  // different high bit. That row also has no final newline.
  const Case cases[] = {
      {"pos:\t0\nflags:\t02000002\nmnt_id:\t15\n", true},
      {"pos:\t0\nflags:\t02\nmnt_id:\t15\n", false},
      {"flags:\t0100002", false},
      {"pos:\t0\n", std::nullopt},
      {"flags:\t9\n", std::nullopt},
      {"flags:\t\n", std::nullopt},
  };
  for (const Case& c : cases) {
    base::Result<bool> got = FdInfoCloseOnExec(c.text);
    ASSERT_EQ(got.ok(), c.cloexec.has_value()) << c.text;
    if (c.cloexec) {
      EXPECT_EQ(*got, *c.cloexec) << c.text;
    }
  }
}

}  // namespace
}  // namespace lumitrove::elevation
