/*
 * Builds the connected descriptor pairs the stream tests run over and offers small helpers to fill
 * and probe them.
 */
#include "base/testing/stream_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/context.h"
#include "base/stream_io.h"

namespace lumitrove::base::testing {

Link::Link(LinkKind kind) {
  int fds[2];
  const bool nonblocking =
      kind == LinkKind::kNonBlockingSocket || kind == LinkKind::kNonBlockingPipe;
  if (kind == LinkKind::kSocket || kind == LinkKind::kNonBlockingSocket) {
    const int type = SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0);
    EXPECT_EQ(::socketpair(AF_UNIX, type, 0, fds), 0);
  } else {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0)), 0);
  }
  // pipe2 gives the read end first, so fds[0] has to be `out`; a socket pair works either way
  // round.
  out.Reset(fds[0]);
  in.Reset(fds[1]);
}

// Waits without limit if the bytes exceed what the link buffers and nobody reads.
void Link::Put(std::string_view bytes) { ASSERT_TRUE(WriteAll(in.get(), bytes, Context()).ok()); }

bool Link::OutReadable() const {
  pollfd p{out.get(), POLLIN, 0};
  // A zero timeout makes this a probe that does not wait. poll also counts a hang-up, though only
  // POLLIN is asked for, so a closed `in` gives true.
  return ::poll(&p, 1, 0) == 1;
}

std::string LinkKindName(const ::testing::TestParamInfo<LinkKind>& info) {
  switch (info.param) {
    case LinkKind::kSocket:
      return "Socket";
    case LinkKind::kNonBlockingSocket:
      return "NonBlockingSocket";
    case LinkKind::kPipe:
      return "Pipe";
    case LinkKind::kNonBlockingPipe:
      return "NonBlockingPipe";
  }
  return "Unknown";
}

}  // namespace lumitrove::base::testing
