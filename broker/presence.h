#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "broker/args.h"
#include "broker/dispatch.h"
#include "broker/secure_store.h"
#include "rpc/json.h"

namespace lumitrove::broker {

struct PresenceOptions {
  SecureStore* store = nullptr;
  // Carries each report to the root worker on a connection of its own.
  PhysicalRequest physical_request;
  // The tunnel status as the dispatch answers it (the fallback record when the helper fails).
  std::function<rpc::RawJson(const base::Context&)> status;
  // The broker's lifetime: the loop and the refreshes end with it.
  base::Context lifetime;
  std::chrono::milliseconds interval = std::chrono::seconds(30);
  std::chrono::milliseconds refresh_deadline = std::chrono::seconds(6);
  std::chrono::milliseconds offline_deadline = std::chrono::seconds(3);
};

// Tells the service whether this device is connected, and through which of its profiles.
class Presence {
 public:
  explicit Presence(PresenceOptions options);
  // Ends the lifetime of the refreshes started here and waits for them.
  ~Presence();
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

  // configureAwg2Presence: stores (or, with both texts empty, removes) the settings and starts
  // a refresh. The sequence counter is left as it is.
  base::Result<rpc::RawJson> Configure(const base::Context& ctx, std::string_view raw_args);

  // Starts a refresh on a task of its own and returns at once.
  void StartRefresh();
  // One report driven by the tunnel status. Without settings the helper is not even asked; a
  // state still opening is waited for within the refresh's deadline.
  void Refresh();
  // A refresh every interval, the first one interval after the start, until the lifetime ends.
  void Loop();
  // The last report: not connected, without a status call, under its own short deadline.
  void ReportOffline();
  // One report with at most one resend. Reports never overlap.
  void Send(const base::Context& ctx, bool connected, const std::string& local_profile_id);

 private:
  // Settings are stored and the state is readable (once opened, within ctx).
  bool Configured(const base::Context& ctx) const;

  PresenceOptions options_;
  base::Context lifetime_;
  std::mutex presence_mu_;

  std::mutex tasks_mu_;
  std::condition_variable tasks_done_;
  int running_tasks_ = 0;
};

}  // namespace lumitrove::broker
