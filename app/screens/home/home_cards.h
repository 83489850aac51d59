#pragma once

// The views the home screen builds from its state: the connection hero with its route cards,
// the location row, the Ping and refresh buttons and the notice shown without locations. They
// keep no state; every text depends only on the values passed in.

#include <functional>
#include <optional>
#include <string>

#include "app/core/parsing/iso_time.h"
#include "app/core/records/location_model.h"
#include "app/core/records/vpn_snapshot.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

inline constexpr char kConnectionErrorDetailsKey[] = "connection-error-details";
inline constexpr char kPingButtonKey[] = "ping-button";
inline constexpr char kRefreshServersButtonKey[] = "refresh-servers-button";
// A location row is keyed by its profile id behind this prefix.
inline constexpr char kLocationRowKeyPrefix[] = "location-";
inline constexpr char kRouteModeCardKey[] = "route-mode-card";
inline constexpr char kRouteGlobeKey[] = "route-globe";
// Where the route globe's image draws (at half its opacity or more): its right 44 % and top
// 54 %. The rest is clear, for the card's texts.
inline constexpr double kRouteGlobeDrawnFrom = 0.56;
inline constexpr double kRouteGlobeDrawnTo = 0.54;

struct ConnectionHero {
  LocationModel location;
  VpnConnectionSnapshot snapshot;
  std::function<void()> on_toggle{};
  bool can_interrupt = false;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

struct RouteInfoCards {
  LocationModel location;
  std::string route_status;
  std::string route_detail;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

enum class HeroStatOverlayStyle { kFill, kRoute };

struct HeroStatCard {
  std::string label;
  std::string value;
  std::optional<std::string> subtitle{};
  ui::WidgetRef icon{};
  std::string overlay_asset;
  HeroStatOverlayStyle overlay_style = HeroStatOverlayStyle::kFill;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// A north-east arrow in a 30-unit circle.
struct RouteArrowIcon {
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

struct LocationCard {
  int index = 0;  // position in its group
  LocationModel location;
  bool selected = false;
  bool pinging = false;
  std::function<void()> on_tap{};
  Instant now{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// The row the group cards list: a location card under a type of its own.
struct LocationRow : LocationCard {};

struct PingButton {
  bool pinging = false;
  bool enabled = true;
  std::function<void()> on_tap{};
  ui::Key key = kPingButtonKey;
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

struct RefreshServersButton {
  bool refreshing = false;
  std::function<void()> on_tap{};
  ui::Key key = kRefreshServersButtonKey;
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

struct EmptyLocationsNotice {
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

}  // namespace lumitrove::app
