#pragma once

// The home screen's card of one location group (the subscription, or one imported
// configuration): its title and expiry line, a toggle that folds its rows away, a menu that
// removes the group, and the location rows. It lives beside the rows it lists; the home screen
// owns expansion, selection, removal and pinging and rebuilds it.

#include <functional>
#include <optional>
#include <string>

#include "app/core/parsing/iso_time.h"
#include "app/core/records/location_model.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

// Keys of the card's parts, each followed by the group's id (a row's by its profile id).
inline constexpr char kGroupCardKeyPrefix[] = "subscription-card:";
inline constexpr char kGroupToggleKeyPrefix[] = "subscription-toggle:";
inline constexpr char kGroupMenuKeyPrefix[] = "subscription-menu:";
inline constexpr char kGroupExpiryKeyPrefix[] = "subscription-expiry:";
inline constexpr char kGroupAccountKeyPrefix[] = "subscription-account:";
inline constexpr char kGroupRowKeyPrefix[] = "subscription-location:";
inline constexpr char kGroupRemoveItemKey[] = "subscription-remove";

inline constexpr char kGroupWithoutServers[] =
    "Серверы ещё не получены. Список обновится автоматически.";

struct SubscriptionLocationsCard {
  LocationSubscriptionGroup group;
  bool expanded = true;
  std::function<void()> on_toggle_expanded{};
  // None when the group may not be removed now.
  std::function<void()> on_remove{};
  std::function<void(std::string profile_id)> on_select_location{};
  std::optional<std::string> selected_profile_id{};
  bool pinging = false;
  Instant now{};
  bool removing = false;
  // Opens the user's account page of the service portal.
  std::function<void()> on_open_account{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

}  // namespace lumitrove::app
