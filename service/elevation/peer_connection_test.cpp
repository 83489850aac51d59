/*
 * Checks the close-on-exec rule for a peer's socket twice: on a live socket pair against the real
 * /proc, with the test process as its own peer, and on fixed fdinfo texts.
 */
#include "service/elevation/peer_connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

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
    // socketpair set the flag on both ends; clearing it on the peer's end alone imitates a
    // descriptor that survived an exec.
    if (!c.close_on_exec) {
      ASSERT_EQ(::fcntl(theirs.get(), F_SETFD, 0), 0);
    }
    base::Status held =
        VerifyPeerConnection("/proc", static_cast<uint32_t>(::getpid()), ours.get());
    EXPECT_EQ(held.ok(), c.admitted) << (held.ok() ? "" : held.error().text());
  }
}

TEST(PeerConnectionTest, CloseOnExecIsReadFromTheFlagsLine) {
  struct Case {
    const char* text;
    std::optional<bool> cloexec;  // nullopt: refused
  };
  // The values are octal: 02000002 is O_RDWR plus the 02000000 bit, which is O_CLOEXEC on x86
  // Linux, while 0100002 lacks that bit and also ends without a newline. 9 is no octal digit.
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
