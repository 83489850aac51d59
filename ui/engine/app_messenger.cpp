/*
 * Carries messages across the C boundary by turning C++ callbacks into a function pointer plus a
 * heap object passed as `void*`. Each object is released to the host and freed in the callback
 * that ends its use: OnReply for a reply, DestroyHandler for a handler.
 */
#include "ui/engine/app_messenger.h"

#include <memory>
#include <utility>

namespace lumitrove::ui {
namespace {

void OnReply(void* reply_data, const uint8_t* data, size_t size) {
  std::unique_ptr<BinaryReply> reply(static_cast<BinaryReply*>(reply_data));
  // Null means no answer, while a non-null pointer with size 0 is an empty answer; the two must
  // stay distinct.
  if (data == nullptr) return (*reply)(std::nullopt);
  (*reply)(Bytes(data, data + size));
}

struct HandlerData {
  const LumitroveAppHost* host;
  BinaryHandler handler;
};

void OnMessage(void* handler_data, const uint8_t* data, size_t size, LumitroveResponse* response) {
  auto* h = static_cast<HandlerData*>(handler_data);
  const LumitroveAppHost* host = h->host;
  // Captures plain pointers, so the answer may come after OnMessage has returned. A handler that
  // drops the reply unanswered still causes one respond call, with null.
  BinaryReply reply([host, response](std::optional<Bytes> answer) {
    if (!answer) return host->respond(host->messenger, response, nullptr, 0);
    host->respond(host->messenger, response, NonNullData(*answer), answer->size());
  });
  h->handler(Bytes(data, data + size), std::move(reply));
}

void DestroyHandler(void* handler_data) { delete static_cast<HandlerData*>(handler_data); }

}  // namespace

void AppMessenger::Send(const std::string& channel, Bytes message, BinaryReply reply) {
  auto owned = std::make_unique<BinaryReply>(std::move(reply));
  // From here OnReply owns the callback, which relies on the host calling it exactly once.
  host_.send(host_.messenger, channel.c_str(), NonNullData(message), message.size(), &OnReply,
             owned.release());
}

void AppMessenger::SetHandler(const std::string& channel, BinaryHandler handler) {
  if (!handler) {
    host_.set_handler(host_.messenger, channel.c_str(), nullptr, nullptr, nullptr);
    return;
  }
  auto data = std::make_unique<HandlerData>(HandlerData{&host_, std::move(handler)});
  host_.set_handler(host_.messenger, channel.c_str(), &OnMessage, data.release(), &DestroyHandler);
}

}  // namespace lumitrove::ui
