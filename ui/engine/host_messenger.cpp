/*
 * Carries messages between the host's C++ handlers and the application's C functions, both ways
 * through the queue behind `post`. The state sits in a Core, which the application knows only as
 * an opaque pointer in its struct and which queued messages keep alive. Handlers are looked up at
 * delivery, not at sending, so replacing one or closing also affects messages already queued.
 * Closing empties both handler maps and is never undone, while replies already handed out still
 * work.
 */
#include "ui/engine/host_messenger.h"

#include <map>
#include <utility>
#include <vector>

namespace lumitrove::ui {
namespace {

// The application's handler of one channel; its data is released when the last delivery that
// uses it has returned, so a handler may replace itself while it runs.
struct AppHandler {
  AppHandler(LumitroveMessageFn f, void* d, void (*x)(void*)) : fn(f), data(d), destroy(x) {}
  ~AppHandler() {
    if (destroy != nullptr) destroy(data);
  }
  AppHandler(const AppHandler&) = delete;
  AppHandler& operator=(const AppHandler&) = delete;

  LumitroveMessageFn fn;
  void* data;
  void (*destroy)(void*);
};

}  // namespace

struct HostMessenger::Core {
  explicit Core(Post p) : post(std::move(p)) {}

  static Core& Of(void* messenger) { return *static_cast<Core*>(messenger); }

  Post post;
  // Lets the C functions, which receive only a raw pointer, take a shared reference for the work
  // they queue. It is weak because a shared one would keep the Core alive through itself.
  std::weak_ptr<Core> self;
  LumitroveAppHost c{};
  std::string asset_dir;
  bool closed = false;
  bool first_frame_seen = false;
  std::function<void()> on_first_frame;
  std::map<std::string, BinaryHandler> host_handlers;
  std::map<std::string, std::shared_ptr<AppHandler>> app_handlers;
};

}  // namespace lumitrove::ui

// One message on its way to the application, holding the sender's reply until the application
// answers.
struct LumitroveResponse {
  lumitrove::ui::BinaryReply reply;
};

namespace lumitrove::ui {
namespace {

using Core = HostMessenger::Core;

void AppSend(void* messenger, const char* channel, const uint8_t* data, size_t size,
             LumitroveReplyFn reply_fn, void* reply_data) {
  Core& core = Core::Of(messenger);
  // The name and the bytes are copied now, since delivery runs after this call has returned and
  // the caller's buffers may be gone by then.
  auto deliver = [core = core.self.lock(), name = std::string(channel),
                  message = Bytes(data, data + size), reply_fn, reply_data]() mutable {
    // A copy rather than a reference into the map, so the handler may replace or remove itself
    // while it runs.
    BinaryHandler handler;
    if (!core->closed) {
      auto it = core->host_handlers.find(name);
      if (it != core->host_handlers.end()) handler = it->second;
    }
    if (!handler) {
      // Called directly, since this already runs from the queue.
      if (reply_fn != nullptr) reply_fn(reply_data, nullptr, 0);
      return;
    }
    BinaryReply reply;
    if (reply_fn != nullptr) {
      // Posts once more so that `reply_fn` does not run inside the handler. It captures `post` and
      // not the Core, and never looks at `closed`, which is how an answer owed from before Close
      // still arrives.
      reply = BinaryReply([post = core->post, reply_fn, reply_data](std::optional<Bytes> answer) {
        post([reply_fn, reply_data, answer = std::move(answer)] {
          if (!answer) return reply_fn(reply_data, nullptr, 0);
          reply_fn(reply_data, NonNullData(*answer), answer->size());
        });
      });
    }
    handler(std::move(message), std::move(reply));
  };
  core.post(std::move(deliver));
}

void AppSetHandler(void* messenger, const char* channel, LumitroveMessageFn fn, void* data,
                   void (*destroy)(void*)) {
  Core& core = Core::Of(messenger);
  auto entry = fn != nullptr ? std::make_shared<AppHandler>(fn, data, destroy) : nullptr;
  if (core.closed || !entry) {
    core.app_handlers.erase(channel);
    return;  // `entry`, if any, releases the data at once
  }
  core.app_handlers[channel] = std::move(entry);
}

void AppRespond(void* messenger, LumitroveResponse* response, const uint8_t* data, size_t size) {
  Core& core = Core::Of(messenger);
  // Takes back the ownership that HostMessenger::Send released to the application, so each
  // response may be passed here only once.
  std::unique_ptr<LumitroveResponse> owned(response);
  std::optional<Bytes> answer;
  // A null pointer means nobody handled the message, while a non-null one with size 0 is an empty
  // answer.
  if (data != nullptr) answer = Bytes(data, data + size);
  core.post([reply = std::move(owned->reply), answer = std::move(answer)]() mutable {
    reply(std::move(answer));
  });
}

void AppFirstFrame(void* messenger) {
  Core& core = Core::Of(messenger);
  if (core.closed || core.first_frame_seen) return;
  core.first_frame_seen = true;
  core.post([core = core.self.lock()] {
    // Checked again because Close may come between the report and its delivery.
    if (!core->closed && core->on_first_frame) core->on_first_frame();
  });
}

// The application may keep its struct until the process ends; so does the state behind it.
// Never destroyed: a messenger that is itself a static may end after any other static.
std::vector<std::shared_ptr<Core>>& Retained() {
  static auto* retained = new std::vector<std::shared_ptr<Core>>;
  return *retained;
}

}  // namespace

HostMessenger::HostMessenger(Post post) : core_(std::make_shared<Core>(std::move(post))) {
  core_->self = core_;
  core_->c.api_version = LUMITROVE_APP_API_VERSION;
  core_->c.asset_dir = core_->asset_dir.c_str();
  core_->c.messenger = core_.get();
  core_->c.send = &AppSend;
  core_->c.set_handler = &AppSetHandler;
  core_->c.respond = &AppRespond;
  core_->c.first_frame = &AppFirstFrame;
}

HostMessenger::~HostMessenger() {
  Close();
  Retained().push_back(std::move(core_));
}

void HostMessenger::Close() {
  // Set first, so that a destroy function calling back below cannot register a new handler.
  core_->closed = true;
  core_->on_first_frame = nullptr;
  core_->host_handlers.clear();
  // Emptied before the application's destroy functions run: they may call back into this
  // messenger.
  auto app_handlers = std::move(core_->app_handlers);
  app_handlers.clear();
}

void HostMessenger::Send(const std::string& channel, Bytes message, BinaryReply reply) {
  core_->post(
      [core = core_, channel, message = std::move(message), reply = std::move(reply)]() mutable {
        std::shared_ptr<AppHandler> handler;
        if (!core->closed) {
          auto it = core->app_handlers.find(channel);
          if (it != core->app_handlers.end()) handler = it->second;
        }
        if (!handler) return reply(std::nullopt);
        auto response = std::make_unique<LumitroveResponse>(LumitroveResponse{std::move(reply)});
        handler->fn(handler->data, NonNullData(message), message.size(), response.release());
      });
}

void HostMessenger::SetHandler(const std::string& channel, BinaryHandler handler) {
  // After Close a real handler takes the other branch too and is dropped.
  if (handler && !core_->closed) {
    core_->host_handlers[channel] = std::move(handler);
  } else {
    core_->host_handlers.erase(channel);
  }
}

const LumitroveAppHost* HostMessenger::app_host() const { return &core_->c; }

void HostMessenger::SetAppSurface(struct _GtkWidget* container, std::string asset_dir) {
  core_->c.container = container;
  core_->asset_dir = std::move(asset_dir);
  // Taken again after the assignment, which may have replaced the string's buffer and left the old
  // pointer dangling.
  core_->c.asset_dir = core_->asset_dir.c_str();
}

void HostMessenger::SetFirstFrameCallback(std::function<void()> callback) {
  core_->on_first_frame = std::move(callback);
}

}  // namespace lumitrove::ui
