#pragma once

// The site exceptions screen "Сайты без VPN": whether exceptions are used, whether the Russian
// national domains bypass the tunnel, and the user's own list of domains. A thin view over the
// site-routing controller: it rebuilds whenever the controller changes, enables each control
// from the controller's state and closes with the settings the broker confirmed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/screens/site_routing/site_routing_controller.h"
#include "ui/async/task_group.h"
#include "ui/engine/binary_messenger.h"
#include "ui/toolkit/input/input.h"
#include "ui/toolkit/text/text_field.h"
#include "ui/toolkit/tree/framework.h"
#include "ui/toolkit/tree/tree_host.h"

namespace lumitrove::app {

inline constexpr char kSiteRoutingEntryKey[] = "site-routing-entry";
inline constexpr char kSiteRoutingEnabledKey[] = "site-routing-enabled";
inline constexpr char kSiteRoutingRussianKey[] = "site-routing-russian";
inline constexpr char kSiteRoutingDomainInputKey[] = "site-routing-domain-input";
inline constexpr char kSiteRoutingAddKey[] = "site-routing-add";
inline constexpr char kSiteRoutingClearKey[] = "site-routing-clear";
inline constexpr char kSiteRoutingSaveKey[] = "site-routing-save";
inline constexpr char kSiteRoutingRetryKey[] = "site-routing-retry";
inline constexpr char kSiteRoutingBackKey[] = "site-routing-back";
// A domain's remove button: this prefix and the domain's ASCII form.
inline constexpr char kSiteRoutingRemoveKeyPrefix[] = "site-routing-remove-";

// Opens the screen as a page; a confirmed save comes back as a notice that the settings were
// saved (and that the tunnel reconnects, when it does).
void OpenSiteRoutingSettings(ui::BuildContext& context, ui::BinaryMessenger& messenger);

// The settings screen's tile that leads here.
struct SiteRoutingSettingsEntry {
  ui::BinaryMessenger* messenger = nullptr;
  ui::Key key = kSiteRoutingEntryKey;
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

class SiteRoutingScreenState;

struct SiteRoutingScreen {
  ui::BinaryMessenger* messenger = nullptr;
  ui::Key key{};
  using StateType = SiteRoutingScreenState;
};

class SiteRoutingScreenState final : public ui::State<SiteRoutingScreen> {
 public:
  void InitState() override;
  void Dispose() override;
  ui::WidgetRef Build(ui::BuildContext& context) override;

  const SiteRoutingController& controller() const { return *controller_; }

 private:
  ui::Future<bool> AddDomain();
  ui::Future<void> Save();
  void OnLifecycle(ui::AppLifecycleState state);
  ui::WidgetRef BuildList(ui::BuildContext& context);

  std::shared_ptr<SiteRoutingController> controller_;
  ChangeNotifier::ListenerId controller_listener_ = 0;
  uint64_t lifecycle_observer_ = 0;
  bool resumed_ = true;
  ui::TextEditingController field_;
  ui::FocusNode field_focus_;
  std::unique_ptr<ui::TaskGroup> tasks_ = std::make_unique<ui::TaskGroup>();
};

}  // namespace lumitrove::app
