#pragma once

// A one-way stream of each kind the stream helpers and the frame layer must serve: sockets and
// pipes, blocking and not.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/unique_fd.h"

namespace lumitrove::base::testing {

enum class LinkKind { kSocket, kNonBlockingSocket, kPipe, kNonBlockingPipe };

// Bytes go in at `in` and come out at `out`.
struct Link {
  explicit Link(LinkKind kind);

  // Writes every byte (the test fails otherwise).
  void Put(std::string_view bytes);
  void CloseIn() { in.Reset(); }
  // Whether `out` has something to read (or has reached its end) right now.
  bool OutReadable() const;

  UniqueFd out, in;
};

// Every kind, for testing::ValuesIn, and the name of a case.
inline constexpr LinkKind kAllLinkKinds[] = {LinkKind::kSocket, LinkKind::kNonBlockingSocket,
                                             LinkKind::kPipe, LinkKind::kNonBlockingPipe};
std::string LinkKindName(const ::testing::TestParamInfo<LinkKind>& info);

}  // namespace lumitrove::base::testing
