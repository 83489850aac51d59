#pragma once

// The two copying directions of a forwarded flow. A flow is idle only when neither direction has
// moved data for the idle time, so a long download whose client sends nothing keeps both
// directions open.

#include <atomic>
#include <chrono>

#include "dataplane/engine/flow_conn.h"

namespace lumitrove::engine {

// What the two directions of one flow share.
class FlowActivity {
 public:
  using Clock = FlowConn::Clock;
  FlowActivity() { Touch(); }

  void Touch() { last_ = Clock::now().time_since_epoch().count(); }
  Clock::time_point Last() const { return Clock::time_point(Clock::duration(last_.load())); }
  // The other direction has ended and is stopping this one through a deadline.
  void Stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

 private:
  std::atomic<Clock::rep> last_;
  std::atomic<bool> stopped_{false};
};

struct CopyTimings {
  FlowConn::Clock::duration idle;
  FlowConn::Clock::duration write;
};

inline constexpr CopyTimings kTcpCopyTimings{std::chrono::seconds(300), std::chrono::seconds(30)};
inline constexpr CopyTimings kUdpCopyTimings{std::chrono::seconds(60), std::chrono::seconds(6)};

// Copies datagrams one by one until a read or a write fails, the flow is idle or it is stopped.
void CopyDatagrams(FlowConn& destination, FlowConn& source, FlowActivity& activity,
                   const CopyTimings& timings = kUdpCopyTimings);

// Both directions of a TCP flow, on this task alone. Each direction copies until its source
// ends or fails, a write fails or stays blocked for the write time, or the flow is idle. The
// client's end of sending half-closes the far side and the far side's end half-closes the
// client, which keeps receiving until the far side finishes; the far side's end also ends the
// client's direction.
void CopyStreamBothWays(FlowConn& client, FlowConn& far, const CopyTimings& timings);

// Both directions of a UDP flow; the end of either closes both connections.
void CopyDatagramsBothWays(FlowConn& client, FlowConn& far, const CopyTimings& timings);

}  // namespace lumitrove::engine
