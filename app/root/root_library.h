#pragma once

// The root's profile library: the current library, as the registry and the broker's presence
// see it too, its saves with roll-back, and the changes the screens make to it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/gateways/client_profile_store.h"
#include "app/core/gateways/client_runtime_registry.h"
#include "app/core/gateways/native_vpn_controller.h"
#include "app/core/records/app_session.h"
#include "app/core/records/client_library.h"
#include "app/core/records/client_profile.h"
#include "app/root/root_common.h"
#include "ui/async/future.h"
#include "ui/async/latest_only.h"
#include "ui/engine/binary_messenger.h"

namespace lumitrove::app {

class RootLibrary {
 public:
  // What the rest of the root does when the library changes.
  struct Hooks {
    // A save made its library current; it is being stored.
    std::function<void()> saving;
    // A failed save put back what it removed.
    std::function<void()> rolled_back;
    // The user removes the subscription: what was kept of its activations goes.
    std::function<void()> subscription_removed;
  };

  // The messenger outlives the library.
  RootLibrary(ui::BinaryMessenger& messenger, RootLink link, Hooks hooks);

  const ClientLibrary& library() const { return library_; }
  const std::shared_ptr<ClientRuntimeRegistry>& registry() const { return registry_; }
  // Taken by the library's operations when they start; a subscription's removal abandons them.
  ui::LatestOnly::Ticket CurrentGeneration() const { return generation_.Current(); }
  std::optional<std::string> SessionToken() const;
  bool HasManagedProfiles() const;
  AppSession LocalSession() const;
  // Changes whenever the locations may have changed.
  int64_t revision() const;

  // The stored library.
  ui::Future<ClientLibrary> ReadStored() { return store_.Read(); }
  // Makes `library` current, here and in the registry.
  void SetLibrary(ClientLibrary library);
  // Makes `library` current and stores it; a failed save rolls back what it removed, as far as
  // nothing newer replaced it, unless `should_continue` says the caller gave up.
  ui::Future<void> Save(ClientLibrary library, std::function<bool()> should_continue = {});
  // Tells the broker which profiles the subscription brings.
  ui::Future<void> ConfigurePresence();

  ui::Future<void> AddProfile(AwgClientProfile profile);
  ui::Future<void> SelectProfile(std::string id);
  // "awg2:<subscription id>" (or "awg2:orphan") removes the subscription, "manual:<id>" one
  // manual profile.
  ui::Future<void> RemoveCollection(std::string group_id);

  void Dispose() { generation_.Stop(); }

 private:
  RootLink link_;
  Hooks hooks_;
  ClientProfileStore store_;
  // Before the controller, which holds it.
  std::shared_ptr<ClientRuntimeRegistry> registry_ = std::make_shared<ClientRuntimeRegistry>();
  NativeVpnController vpn_;
  ClientLibrary library_ = ClientLibrary::Empty();
  ui::LatestOnly generation_;
};

}  // namespace lumitrove::app
