#include "dataplane/engine/flow_copy.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <span>

#include "dataplane/engine/task_pool.h"

namespace lumitrove::engine {
namespace {

constexpr size_t kStreamBuffer = 32 * 1024;
constexpr size_t kDatagramBuffer = 65535;

// A read that failed on its deadline goes on while the other direction kept the flow busy.
bool KeepWaiting(const base::Error& error, const FlowActivity& activity, const CopyTimings& t) {
  return error.Is(base::Error::Kind::kDeadlineExceeded) && !activity.stopped() &&
         FlowConn::Clock::now() < activity.Last() + t.idle;
}

void Copy(FlowConn& destination, FlowConn& source, FlowActivity& activity, const CopyTimings& t,
          size_t buffer_size) {
  // Left uncleared: a flow that moves little touches only the pages it uses.
  const std::unique_ptr<std::uint8_t[]> storage(new std::uint8_t[buffer_size]);
  const std::span<std::uint8_t> buffer(storage.get(), buffer_size);
  for (;;) {
    source.SetReadDeadline(activity.Last() + t.idle);
    // After the deadline is set: a stop that set its own deadline first would be overwritten.
    if (activity.stopped()) return;
    auto n = source.Read(buffer);
    if (!n.ok()) {
      if (KeepWaiting(n.error(), activity, t)) continue;
      return;
    }
    activity.Touch();
    destination.SetWriteDeadline(FlowConn::Clock::now() + t.write);
    if (!destination.Write(buffer.first(*n)).ok()) return;
  }
}

}  // namespace

void CopyDatagrams(FlowConn& destination, FlowConn& source, FlowActivity& activity,
                   const CopyTimings& timings) {
  Copy(destination, source, activity, timings, kDatagramBuffer);
}

namespace {

void DrainWake(int fd) {
  std::uint64_t count;
  [[maybe_unused]] auto n = ::read(fd, &count, sizeof count);
}

// One direction of a stream served by the flow's single task: bytes read from `from` and not yet
// taken by `to` wait in the buffer.
struct StreamDirection {
  StreamDirection(FlowConn& source, FlowConn& destination)
      : from(source),
        to(destination),
        storage(new std::uint8_t[kStreamBuffer]),  // uncleared, as in Copy
        buffer(storage.get(), kStreamBuffer) {}
  FlowConn& from;
  FlowConn& to;
  const std::unique_ptr<std::uint8_t[]> storage;
  const std::span<std::uint8_t> buffer;
  size_t begin = 0, end = 0;
  bool open = true;
  // Whether its poll reported it (or a pass left it with more): a direction the poll did not
  // report would only find nothing to read.
  bool ready = true;
  FlowConn::Clock::time_point write_until;  // while bytes wait for room

  bool pending() const { return begin < end; }

  // Moves what can move now. False: the direction has ended (its source finished or failed, or
  // its destination failed). A direction that always has more is left after a few buffers, so
  // that the other is served too.
  bool Pump(FlowActivity& activity, const CopyTimings& t) {
    for (int round = 0; round < 8; ++round) {
      if (pending()) {
        auto n = to.TryWrite(buffer.subspan(begin, end - begin));
        if (!n.ok()) return false;
        begin += *n;
        if (pending()) return true;  // no room: wait for it
      }
      auto n = from.TryRead(buffer);
      if (!n.ok()) return false;
      if (*n == 0) return true;  // nothing yet: wait for it
      activity.Touch();
      begin = 0;
      end = *n;
      write_until = FlowConn::Clock::now() + t.write;
    }
    return true;
  }
};

}  // namespace

// One task serves both directions with one poll: a connection costs no second task to start and
// wake. The directions end as two tasks of one direction each would end them: the client's end
// half-closes the far side; the far side's end half-closes the client and ends the flow.
void CopyStreamBothWays(FlowConn& client, FlowConn& far, const CopyTimings& timings) {
  using Clock = FlowConn::Clock;
  FlowActivity activity;
  StreamDirection up(client, far), down(far, client);
  for (;;) {
    if (up.open && up.ready && !up.Pump(activity, timings)) {
      up.open = false;
      (void)far.CloseWrite();
    }
    if (down.ready && !down.Pump(activity, timings)) break;
    const Clock::time_point now = Clock::now();
    // A direction waiting to read ends once the whole flow has been idle; one waiting for room
    // ends at its write deadline.
    Clock::time_point until = activity.Last() + timings.idle;
    auto expired = [&](const StreamDirection& d) {
      return d.pending() ? now >= d.write_until : now >= activity.Last() + timings.idle;
    };
    if (expired(down)) break;
    if (up.open && expired(up)) {
      up.open = false;
      (void)far.CloseWrite();
    }
    pollfd fds[4] = {{client.wake_fd(), POLLIN, 0}, {far.wake_fd(), POLLIN, 0}};
    StreamDirection* polled[2] = {};
    nfds_t count = 2;
    for (StreamDirection* d : {&up, &down}) {
      if (!d->open) continue;
      polled[count - 2] = d;
      if (d->pending()) {
        fds[count++] = {d->to.fd(), POLLOUT, 0};
        until = std::min(until, d->write_until);
      } else {
        fds[count++] = {d->from.fd(), POLLIN, 0};
      }
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    const int woken = ::poll(fds, count, static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
    // A close (the next pass's reads and writes fail), a failed poll or a deadline: every
    // direction looks.
    const bool all = woken <= 0 || fds[0].revents != 0 || fds[1].revents != 0;
    if (fds[0].revents != 0) DrainWake(client.wake_fd());
    if (fds[1].revents != 0) DrainWake(far.wake_fd());
    for (nfds_t i = 2; i < count; ++i) polled[i - 2]->ready = all || fds[i].revents != 0;
  }
  (void)client.CloseWrite();
  if (up.open) (void)far.CloseWrite();
}

void CopyDatagramsBothWays(FlowConn& client, FlowConn& far, const CopyTimings& timings) {
  FlowActivity activity;
  TaskPool::Joinable upload = TaskPool::Shared().Start([&] {
    CopyDatagrams(far, client, activity, timings);
    activity.Stop();
    far.Close();
  });
  CopyDatagrams(client, far, activity, timings);
  activity.Stop();
  client.Close();
  far.Close();
  upload.Join();
}

}  // namespace lumitrove::engine
