#include "internal/elevation/dispatch.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace lumitrove::elevation {

using base::Error;
using base::Result;

namespace {

constexpr size_t kMaxRemovedProfiles = 4096;
constexpr size_t kMaxProfileIdBytes = 256;

Error InvalidDisconnect() {
  return Error::User("invalid_request", "Некорректные параметры отключения");
}

// The ids of the profiles the application has just removed: a JSON list of texts.
std::optional<std::vector<std::string>> ReadRemovedProfiles(std::string_view args) {
  Json list = Json::parse(args, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array() || list.size() > kMaxRemovedProfiles) return std::nullopt;
  std::vector<std::string> ids;
  ids.reserve(list.size());
  for (const Json& id : list) {
    if (!id.is_string()) return std::nullopt;
    const std::string& text = id.get_ref<const std::string&>();
    if (text.size() > kMaxProfileIdBytes) return std::nullopt;
    ids.push_back(text);
  }
  return ids;
}

std::string TextField(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Brings the tunnel down when it belongs to one of the removed profiles; the reply is the
// status record either way. The disconnect names the tunnel's own connect, so a connect
// that superseded it meanwhile is left alone (and the reply says so with confirmed false).
Result<Json> DisconnectProfiles(const base::Context& ctx, Manager& manager, std::string_view args) {
  std::optional<std::vector<std::string>> removed = ReadRemovedProfiles(args);
  if (!removed) return InvalidDisconnect();
  Json status = manager.Status();
  if (!status.is_object()) return status;
  auto profile = status.find("profileId");
  if (profile == status.end() || !profile->is_string() ||
      std::find(removed->begin(), removed->end(), profile->get<std::string>()) == removed->end()) {
    return status;
  }
  Json disconnect = {{"requestId", TextField(status, "requestId")}};
  return manager.Disconnect(ctx, disconnect.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

Result<Json> Dispatch(const base::Context& ctx, Manager& manager, std::string_view channel,
                      std::string_view method, std::string_view args) {
  if (channel == "lumitrove/vpn") {
    if (method == "status") return manager.Status();
    if (method == "connect") return manager.Connect(ctx, args);
    if (method == "disconnect") return manager.Disconnect(ctx, args);
    if (method == "disconnectProfiles") return DisconnectProfiles(ctx, manager, args);
  }
  return Error::User("unsupported", "Действие недоступно");
}

}  // namespace lumitrove::elevation
