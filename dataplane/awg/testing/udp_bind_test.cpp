/*
 * Sends one batch of datagrams over loopback from a UdpBind to its own port and checks that the
 * same bytes come back in the same order. Each case is only a list of sizes, which decides how the
 * sender can group the datagrams.
 */
#include "dataplane/awg/testing/udp_bind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumitrove::awg {
namespace {

using Bytes = std::vector<uint8_t>;

struct BatchCase {
  std::string name;
  std::vector<size_t> sizes;
};

// What goes out in one batch (segmented where the sizes allow) comes back as the same
// datagrams in the same order, whether or not the kernel coalesced them on the way.
class UdpBindBatchTest : public ::testing::TestWithParam<BatchCase> {};

// RunThenShorter(40, 1200, 300) gives 41 sizes totalling 48300 bytes, few and small enough for the
// batch sender to put in one segmented send.
std::vector<size_t> RunThenShorter(size_t count, size_t size, size_t last) {
  std::vector<size_t> sizes(count, size);
  sizes.push_back(last);
  return sizes;
}

TEST_P(UdpBindBatchTest, DatagramsComeBackWholeAndInOrder) {
  UdpBind bind;
  // Port 0 lets the kernel choose a free port, so tests running side by side do not collide.
  auto opened = bind.Open(0);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  auto to = Endpoint::Parse("127.0.0.1:" + std::to_string(opened->port));
  ASSERT_TRUE(to.ok());

  std::vector<Bytes> sent;
  std::vector<std::span<const uint8_t>> spans;
  for (size_t i = 0; i < GetParam().sizes.size(); ++i) {
    Bytes& d = sent.emplace_back(GetParam().sizes[i]);
    // The fill depends on index and position, so swapped datagrams of equal size are noticed: the
    // first starts 0, 1, 2 and the second 31, 32, 33.
    for (size_t k = 0; k < d.size(); ++k) d[k] = static_cast<uint8_t>(i * 31 + k);
  }
  for (const Bytes& d : sent) spans.emplace_back(d);
  ASSERT_TRUE(bind.Send(spans, *to).ok());

  // Each buffer has to hold a whole coalesced receive, not just one datagram.
  std::vector<Bytes> storage(8, Bytes(65535));
  std::vector<Datagram> batch(storage.size());
  for (size_t i = 0; i < batch.size(); ++i) batch[i].buffer = storage[i];
  std::vector<Bytes> got;
  base::Context ctx = base::Context().WithTimeout(std::chrono::seconds(5));
  while (got.size() < sent.size()) {
    auto n = opened->receivers[0](ctx, batch);
    ASSERT_TRUE(n.ok()) << "received " << got.size() << " of " << sent.size();
    for (size_t i = 0; i < *n; ++i) {
      for (size_t k = 0; k < batch[i].Segments(); ++k) {
        auto segment = batch[i].Segment(k);
        got.emplace_back(segment.begin(), segment.end());
      }
    }
  }
  EXPECT_EQ(got, sent);
  (void)bind.Close();
}

// With segmentation on, MixedSizes splits into runs of 3, 1, 3 and 2: a smaller datagram closes a
// run and a larger one starts the next.
INSTANTIATE_TEST_SUITE_P(
    Batches, UdpBindBatchTest,
    ::testing::Values(BatchCase{"EqualRunWithAShorterLast", RunThenShorter(40, 1200, 300)},
                      BatchCase{"MixedSizes", {1200, 1200, 80, 1200, 1300, 1300, 32, 32, 32}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumitrove::awg
