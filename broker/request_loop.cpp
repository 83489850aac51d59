#include "broker/request_loop.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "broker/messages.h"
#include "rpc/frame.h"
#include "rpc/records.h"

namespace lumitrove::broker {
namespace {

using base::Error;

constexpr size_t kMaxName = 96;

// Shared by the reader and every task, so a task that outlives the loop still finds it.
struct ReplyWriter {
  int fd;
  std::mutex mu;

  void Send(uint64_t id, const base::Result<rpc::RawJson>& outcome) {
    rpc::Response reply;
    reply.id = id;
    if (outcome) {
      reply.result = *outcome;
    } else if (auto record = rpc::Error::FromBase(outcome.error())) {
      reply.error = std::move(*record);
    } else {
      reply.error = rpc::Error{"operation_failed", messages::kOperationFailed};
    }
    std::lock_guard lock(mu);
    // A reply that cannot be written is dropped; the desktop host's own time-out fails the call.
    (void)rpc::WriteFrame(fd, reply, base::Context::Background());
  }
};

}  // namespace

bool ServeRequests(const base::Context& lifetime, const RequestHandler& handler,
                   const RequestLoopOptions& options) {
  auto writer = std::make_shared<ReplyWriter>();
  writer->fd = options.out_fd;
  auto running = std::make_shared<std::atomic<size_t>>(0);
  for (;;) {
    rpc::Request request;
    base::Status read = rpc::ReadFrame(options.in_fd, request, base::Context::Background());
    if (!read) return read.error().Is(Error::Kind::kEndOfStream);
    if (request.id == 0 || request.channel.size() > kMaxName || request.method.size() > kMaxName) {
      writer->Send(request.id, Error::User("invalid_request", messages::kInvalidAppRequest));
      continue;
    }
    if (running->load() >= options.max_tasks) {
      writer->Send(request.id, Error::User("busy", messages::kBusy));
      continue;
    }
    running->fetch_add(1);
    base::Context ctx = lifetime.WithTimeout(options.request_deadline);
    std::thread([writer, running, ctx, &handler, request = std::move(request)] {
      auto outcome = handler(ctx, request.channel, request.method, request.args.text);
      ctx.Cancel();
      // The slot is free before the reply leaves, so a caller that got an answer may send the
      // next request without meeting busy.
      running->fetch_sub(1);
      writer->Send(request.id, outcome);
    }).detach();
  }
}

}  // namespace lumitrove::broker
