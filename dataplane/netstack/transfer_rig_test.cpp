// Two stacks joined by the test's own packet pump, which loses and reorders packets: the
// stacks' TCP still delivers every byte in order.

#include <future>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "dataplane/netstack/stack.h"
#include "dataplane/netstack/testing/test_support.h"

namespace lumitrove::netstack {
namespace {

using testing::Pump;

// Drops about one packet in `loss` and holds about one in `reorder` back until the next
// one has passed.
class LossyLink {
 public:
  // Fixed seeds make the sequence of draws repeatable.
  LossyLink(uint32_t seed, int loss, int reorder) : random_(seed), loss_(loss), reorder_(reorder) {}

  testing::Impairment Impairment() {
    // The closure points at this object, so the link must outlive the pump that calls it.
    return [this](std::vector<uint8_t> packet,
                  const std::function<void(std::span<const uint8_t>)>& emit) {
      std::lock_guard lock(mu_);
      // With loss_ at 50, one draw in fifty is a 1, so about 2% of packets vanish.
      if (std::uniform_int_distribution<int>(1, loss_)(random_) == 1) {
        ++dropped_;
        return;
      }
      // At most one packet is held at a time, and while one is held no reorder draw is made.
      if (held_.empty() && std::uniform_int_distribution<int>(1, reorder_)(random_) == 1) {
        held_ = std::move(packet);
        return;
      }
      // The newer packet goes first: 1 and 2 arrive as 2 and 1. A dropped packet returns earlier,
      // so the held one keeps waiting for the next that passes.
      emit(packet);
      if (!held_.empty()) {
        emit(held_);
        held_.clear();
        ++reordered_;
      }
    };
  }

  int dropped() const { return dropped_; }
  int reordered() const { return reordered_; }

 private:
  std::mutex mu_;
  std::mt19937 random_;
  int loss_;
  int reorder_;
  std::vector<uint8_t> held_;
  int dropped_ = 0;
  int reordered_ = 0;
};

// The product alone repeats every 256 bytes, which would hide data misplaced by a multiple of
// that. The shifted index changes the pattern every 2048 bytes: offsets 0 and 256 both give 0, but
// 2048 gives 1.
uint8_t PatternByte(size_t i) { return static_cast<uint8_t>((i * 131) ^ (i >> 11)); }

// How the pump meets the stacks: plain devices; offloading devices cut into plain packets
// by Next(); offloading devices whose frames pass as they are (a lost one costs many packets'
// worth of data).
enum class Mode { kPlain, kCut, kFrames };

class StackTransferTest : public ::testing::TestWithParam<Mode> {};

TEST_P(StackTransferTest, TenMebibytesSurviveLossAndReordering) {
  LUMITROVE_REQUIRE_RIG();
  constexpr size_t kSize = 10 << 20;
  const Mode mode = GetParam();
  const bool offload = mode != Mode::kPlain;
  auto out = Stack::Create(
      {.mtu = 1420, .addresses = {"10.2.0.2", "fd02::2"}, .segmentation_offload = offload});
  auto in = Stack::Create(
      {.mtu = 1420, .addresses = {}, .promiscuous = true, .segmentation_offload = offload});
  ASSERT_TRUE(out.ok() && in.ok());
  std::promise<std::unique_ptr<Conn>> accepted;
  std::thread acceptor;
  (*in)->SetTcpForwarder(64, [&](TcpAttempt attempt) {
    // Accept waits for the handshake, so it gets a thread. Assigning over a thread that is still
    // joinable ends the program, so this forwarder suits the single connection dialled below.
    acceptor = std::thread([&, a = std::make_shared<TcpAttempt>(std::move(attempt))] {
      auto conn = a->Accept(base::Context().WithTimeout(std::chrono::seconds(10)));
      ASSERT_TRUE(conn.ok()) << conn.error().text();
      accepted.set_value(std::move(*conn));
    });
  });
  // Different seeds give the two directions different losses.
  LossyLink forward(1, 50, 20);
  LossyLink backward(2, 50, 20);
  const bool frames = mode == Mode::kFrames;
  auto source = [frames](Stack& s) -> testing::PacketSource {
    return [&s, frames](std::span<uint8_t> b, const base::Context& ctx) {
      // NextFrame pairs with InjectFrame in the sink, as both carry the virtio-net header; mixing
      // them with Next or Inject would misread the bytes.
      return frames ? s.NextFrame(b, ctx) : s.Next(b, ctx);
    };
  };
  auto sink = [frames](Stack& s) -> testing::PacketSink {
    return [&s, frames](std::span<const uint8_t> p) {
      return frames ? s.InjectFrame(p) : s.Inject(p);
    };
  };
  // Declared after the stacks and the links, the pumps are destroyed first, so their threads stop
  // while everything they refer to still exists.
  Pump to_in(source(**out), sink(**in), forward.Impairment());
  Pump to_out(source(**in), sink(**out), backward.Impairment());

  // The inbound stack is given no addresses; being promiscuous, it takes the connection to fd99::1
  // anyway.
  auto client =
      (*out)->Dial(base::Context().WithTimeout(std::chrono::seconds(10)), "tcp", "fd99::1", 9000);
  ASSERT_TRUE(client.ok()) << client.error().text();
  auto server_future = accepted.get_future();
  ASSERT_EQ(server_future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::unique_ptr<Conn> server = server_future.get();
  acceptor.join();

  // Sending needs its own thread, because writes block once the buffers are full and nobody reads.
  std::thread sender([&] {
    std::vector<uint8_t> chunk(64 * 1024);
    // 10 MiB is exactly 160 chunks of 64 KiB, so the total sent is kSize. CloseWrite then produces
    // the end of stream the reader waits for.
    for (size_t sent = 0; sent < kSize; sent += chunk.size()) {
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = PatternByte(sent + i);
      ASSERT_TRUE((*client)->Write(chunk).ok());
    }
    ASSERT_TRUE((*client)->CloseWrite().ok());
  });
  // The deadline is set once, so its 60 seconds cover the whole transfer rather than each read.
  server->SetReadDeadline(Conn::Clock::now() + std::chrono::seconds(60));
  std::vector<uint8_t> buffer(64 * 1024);
  size_t received = 0;
  // kSize stands for no wrong byte, as valid offsets lie below it.
  size_t first_wrong = kSize;
  for (;;) {
    auto n = server->Read(buffer);
    if (!n.ok()) {
      EXPECT_TRUE(n.error().Is(base::Error::Kind::kEndOfStream)) << n.error().text();
      break;
    }
    // Comparison stops at the first mismatch: index 10 of a read that starts at 65536 is recorded
    // as 65546.
    for (size_t i = 0; i < *n && first_wrong == kSize; ++i) {
      if (buffer[i] != PatternByte(received + i)) first_wrong = received + i;
    }
    received += *n;
  }
  sender.join();
  EXPECT_EQ(received, kSize);
  EXPECT_EQ(first_wrong, kSize) << "first corrupted byte";
  // Without a lost and a reordered packet, an intact transfer would prove nothing about recovery.
  EXPECT_GT(forward.dropped() + backward.dropped(), 0);
  EXPECT_GT(forward.reordered() + backward.reordered(), 0);
}

std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  // The names are indexed by the enum's value, so they must keep the order of Mode.
  static const char* const kNames[] = {"plain", "cut", "frames"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Devices, StackTransferTest,
                         ::testing::Values(Mode::kPlain, Mode::kCut, Mode::kFrames), ModeName);

}  // namespace
}  // namespace lumitrove::netstack
