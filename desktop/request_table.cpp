// The bridge's calls: the host's own methods, and the table of relayed calls waiting for the
// broker's reply.

#include <utility>
#include <vector>

#include "desktop/native_bridge.h"
#include "rpc/wire_names.h"

namespace lumitrove::desktop {

// Answers three calls inside the host: taking the launch code, opening the account and picking a
// config. Other calls go to Relay, which stores the callback under a fresh id before the request
// is queued. An entry leaves the table through a drained reply, a timeout sweep, FailAll or a
// refused enqueue, and whichever removes it runs the callback. Callbacks from the table run after
// pending_mu_ is released, so they can call the bridge again.
void NativeBridge::Call(const std::string& channel, const std::string& method,
                        const rpc::RawJson& args, ReplyCallback reply) {
  if (channel == rpc::kLinksChannel && method == "consumeInitial") {
    ui::Value code;
    // The exchange empties the member, so a second consumeInitial gets a default-constructed
    // value.
    if (launch_activation_code_) code = *std::exchange(launch_activation_code_, std::nullopt);
    return reply(BridgeReply::Success(std::move(code)));
  }
  if (channel == rpc::kLinksChannel && method == "openAccount") {
    if (callbacks_.open_account && callbacks_.open_account()) {
      return reply(BridgeReply::Success(nullptr));
    }
    return reply(BridgeReply::Failure("account_open_failed", "Не удалось открыть личный кабинет."));
  }
  if (channel == rpc::kFilesChannel && method == "pickConfig") {
    bool idle = false;
    // Only the call that flips the flag from false to true opens the picker.
    if (!picker_busy_.compare_exchange_strong(idle, true)) {
      return reply(BridgeReply::Failure("file_picker_busy", "Выбор файла уже открыт."));
    }
    // The flag lives as long as the bridge; the picker answers before the bridge goes.
    callbacks_.pick_config([this, reply = std::move(reply)](BridgeReply answer) {
      // Cleared before replying, so the callback can open the picker again.
      picker_busy_.store(false);
      reply(std::move(answer));
    });
    return;
  }
  Relay(channel, method, args, std::move(reply));
}

void NativeBridge::Relay(const std::string& channel, const std::string& method,
                         const rpc::RawJson& args, ReplyCallback reply) {
  if (failed_) return reply(BridgeReply::Failure("native_host_unavailable", kUnavailableMessage));
  std::unique_lock lock(pending_mu_);
  if (pending_.size() >= kMaxPendingCalls) {
    lock.unlock();
    return reply(
        BridgeReply::Failure("native_host_busy", "Дождитесь завершения текущей операции."));
  }
  uint64_t id = next_id_++;
  auto [entry, inserted] =
      pending_.emplace(id, PendingCall{std::move(reply), callbacks_.clock() + kCallTimeoutMs});
  // The lock is still held here, so no sweep or FailAll can invalidate `entry` before the refusal
  // path uses it.
  if (!EnqueueRequest(id, channel, method, args)) {
    ReplyCallback refused = std::move(entry->second.reply);
    pending_.erase(entry);
    lock.unlock();
    refused(BridgeReply::Failure(
        "native_host_unavailable",
        "Не удалось обратиться к службе подключения. Перезапустите приложение."));
  }
}

void NativeBridge::DrainReplies() {
  std::deque<InboundReply> replies;
  {
    std::lock_guard lock(inbound_mu_);
    // Replies that arrive while this batch is being completed wait for the next drain.
    replies.swap(inbound_);
    inbound_bytes_ = 0;
  }
  for (InboundReply& reply : replies) Complete(reply.id, std::move(reply.answer));
}

void NativeBridge::Complete(uint64_t id, BridgeReply answer) {
  ReplyCallback reply;
  {
    std::lock_guard lock(pending_mu_);
    auto it = pending_.find(id);
    // A late or repeated reply finds no entry and is dropped.
    if (it == pending_.end()) return;
    reply = std::move(it->second.reply);
    pending_.erase(it);
  }
  reply(std::move(answer));
}

void NativeBridge::FailAll(const std::string& code, const std::string& message) {
  std::map<uint64_t, PendingCall> taken;
  {
    std::lock_guard lock(pending_mu_);
    // Calls relayed by these callbacks land in the emptied table and are not failed here.
    taken.swap(pending_);
  }
  for (auto& [id, call] : taken) call.reply(BridgeReply::Failure(code, message));
}

void NativeBridge::SweepTimeouts() {
  int64_t now = callbacks_.clock();
  std::vector<ReplyCallback> expired;
  {
    std::lock_guard lock(pending_mu_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      // The deadline itself counts as expired: with deadline 5000, a sweep at 4999 keeps the call
      // and one at 5000 ends it.
      if (it->second.deadline <= now) {
        expired.push_back(std::move(it->second.reply));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& reply : expired) {
    reply(BridgeReply::Failure("native_host_timeout", "Операция заняла слишком много времени."));
  }
}

size_t NativeBridge::pending_calls() {
  std::lock_guard lock(pending_mu_);
  return pending_.size();
}

}  // namespace lumitrove::desktop
