#include "dataplane/engine/flow_copy.h"

#include <vector>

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
  std::vector<std::uint8_t> buffer(buffer_size);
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
    if (!destination.Write(std::span(buffer).first(*n)).ok()) return;
  }
}

}  // namespace

void copyFlow(FlowConn& destination, FlowConn& source, FlowActivity& activity,
              const CopyTimings& timings) {
  Copy(destination, source, activity, timings, kStreamBuffer);
}

void copyDatagrams(FlowConn& destination, FlowConn& source, FlowActivity& activity,
                   const CopyTimings& timings) {
  Copy(destination, source, activity, timings, kDatagramBuffer);
}

void copyStreamBothWays(FlowConn& client, FlowConn& far, const CopyTimings& timings) {
  FlowActivity activity;
  TaskPool::Joinable upload = TaskPool::Shared().Start([&] {
    copyFlow(far, client, activity, timings);
    (void)far.CloseWrite();
  });
  copyFlow(client, far, activity, timings);
  (void)client.CloseWrite();
  activity.Stop();
  client.SetReadDeadline(FlowConn::Clock::now());
  far.SetWriteDeadline(FlowConn::Clock::now());
  upload.Join();
}

void copyDatagramsBothWays(FlowConn& client, FlowConn& far, const CopyTimings& timings) {
  FlowActivity activity;
  TaskPool::Joinable upload = TaskPool::Shared().Start([&] {
    copyDatagrams(far, client, activity, timings);
    activity.Stop();
    far.Close();
  });
  copyDatagrams(client, far, activity, timings);
  activity.Stop();
  client.Close();
  far.Close();
  upload.Join();
}

}  // namespace lumitrove::engine
