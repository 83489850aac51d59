/*
 * Builds the home screen's card for one group of locations: a header with a fold toggle and a
 * menu, a status row, and the location rows while the card is expanded. Build() reads the palette
 * and session once and passes them down to free functions, which return widgets and keep no state.
 * Taps leave through the card's callbacks, so folding, selection and removal show up only when the
 * card is rebuilt with new values. The `removing` flag cuts across all parts: it swaps the menu
 * for a spinner and stops the toggle, the account link and the rows from responding.
 */
#include "app/screens/home/home_group_card.h"

#include "app/design/app_theme_scope.h"
#include "app/design/material_surfaces.h"
#include "app/design/shared_controls.h"
#include "app/design/subscription_presentation.h"
#include "app/screens/home/home_cards.h"
#include "app/screens/home/session_view.h"
#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/render_object.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/progress.h"

namespace lumitrove::app {
namespace {

using ui::BorderRadius;
using ui::Color;
using ui::WidgetRef;

constexpr Color kRemoveRed(0xFFDF5A3F);
// The value the remove item reports to the menu's callback, which compares against it before
// removing anything.
constexpr int kRemoveChoice = 1;

// A 44 × 44 tap target around a glyph, with a tooltip and a dimmed look while disabled.
WidgetRef SquareButton(ui::Key key, std::string tooltip, WidgetRef glyph,
                       std::function<void()> on_tap) {
  return ui::Tooltip{
      .message = std::move(tooltip),
      .child = ui::Pressable{
          .on_tap = std::move(on_tap),
          .builder = [glyph](ui::BuildContext&, const ui::PressState& state) -> WidgetRef {
            // Disabled is tested before pressed, so a disabled button stays at 0.45 whatever its
            // press state; an enabled one shows 0.7 while held and 1 otherwise.
            return ui::Opacity{.opacity = !state.enabled  ? 0.45
                                          : state.pressed ? 0.7
                                                          : 1,
                               .child = ui::SizedBox{
                                   .width = 44, .height = 44, .child = ui::Center{.child = glyph}}};
          },
          .key = std::move(key)}};
}

// A tactile palette supplies the whole surface and returns early, so the fill, border and radius
// below belong to flat palettes only. An atmospheric palette adds a gradient and a shadow on top
// of those.
ui::DecorationRef CardBox(const AppPalette& p) {
  if (p.tactile) return SubscriptionSurface(*p.tactile);
  ui::BoxDecoration d;
  d.color = p.surface.WithOpacity(0.84);
  d.border = ui::Border::All(p.line, 1);
  d.border_radius = BorderRadius::Circular(22);
  if (p.atmospheric) {
    d.gradient = ui::Gradient::Linear(ui::Alignment::TopLeft(), ui::Alignment::BottomRight(),
                                      p.SurfaceGradient(), {0, 0.38, 1});
    d.shadows = {ui::BoxShadow{Color(0xFF000000).WithOpacity(0.28), {0, 12}, 28, 0}};
  }
  return d;
}

// Plush and the sprite materials draw past their corners unless clipped; satin and crystal
// carry their own edge.
bool ClipsMaterial(const AppPalette& p) {
  // A palette without a tactile part has no material to ask about, so this return must come before
  // the dereference below.
  if (!p.tactile) return false;
  const TactileMaterial m = p.tactile->material();
  return m != TactileMaterial::kSatin && m != TactileMaterial::kCrystal;
}

// Stands in for the menu while the group is being removed.
WidgetRef RemovingIndicator(const AppPalette& p, const std::string& title) {
  // The box is 44 × 44 like the SquareButton it replaces, so the title beside it keeps its width
  // when removal starts. The spinner has no text of its own, so the label says which group is
  // going.
  return ui::Semantics{
      .child = ui::SizedBox{.width = 44,
                            .height = 44,
                            .child = ui::Center{.child =
                                                    ui::CircularProgressIndicator{
                                                        .size = 18,
                                                        .stroke_width = 2,
                                                        .color = p.accent,
                                                        .track = p.accent.WithOpacity(0.16)}}},
      .label = "Удаление " + title};
}

// The group's "…" button; its menu holds the one choice that removes the group.
WidgetRef GroupMenuButton(const AppPalette& p, const LocationSubscriptionGroup& group,
                          std::function<void()> on_remove) {
  const std::string remove_text =
      group.is_subscription ? "Удалить подписку" : "Удалить конфигурацию";
  // The Builder gives the button a context of its own, whose render object is what the menu is
  // positioned against. The lambda runs after this function has returned, so it copies the id and
  // title instead of keeping the `group` reference.
  return ui::Builder{.builder = [p, id = group.id, title = group.title, remove_text,
                                 on_remove = std::move(on_remove)](ui::BuildContext& anchor) {
    return SquareButton(
        kGroupMenuKeyPrefix + id, "Действия " + title,
        ui::Icon{.icon = ui::icons::kMoreHoriz, .size = 23, .color = p.muted},
        [anchor_context = &anchor, remove_text, on_remove, p] {
          // The button's rectangle is read at the tap, not at build time, so the menu opens where
          // the button is now, for example after the list has scrolled.
          ui::ShowMenu(
              *anchor_context, anchor_context->render_object()->GlobalRect(),
              {ui::PopupMenuItem{.value = kRemoveChoice,
                                 .child = ui::Row{.children = {ui::Icon{.icon = ui::icons::kDelete,
                                                                        .size = 19,
                                                                        .color = kRemoveRed},
                                                               ui::SizedBox{.width = 9},
                                                               ui::Text{.text = remove_text,
                                                                        .style = ControlText(
                                                                            14, 700, kRemoveRed)}}},
                                 .height = 48,
                                 .key = kGroupRemoveItemKey}},
              [on_remove](std::optional<int> choice) {
                // An empty optional never equals kRemoveChoice, so a callback without a choice
                // removes nothing.
                if (choice == kRemoveChoice) on_remove();
              },
              // A popup surface of its own, opened under the button and kept inside the card.
              ui::PopupMenuOptions{.color = PopupFill(p),
                                   .radius = 14,
                                   .padding = ui::EdgeInsets::Symmetric(14, 8),
                                   .border = ui::BorderSide{p.line, 1},
                                   .surface = PopupMaterial(p, 14),
                                   .align_end = true});
        });
  }};
}

// The fold toggle, the group's title and, at the end, `trailing`.
WidgetRef GroupHeader(const AppPalette& p, const SubscriptionLocationsCard& card,
                      WidgetRef trailing) {
  const LocationSubscriptionGroup& group = card.group;
  // The toggle loses its callback while the group is being removed, so the card cannot be folded
  // or unfolded meanwhile. The title takes the width left between the two 44-wide ends and is cut
  // with an ellipsis after two lines.
  return ui::Row{
      .children = {
          SquareButton(
              kGroupToggleKeyPrefix + group.id,
              std::string(card.expanded ? "Свернуть " : "Развернуть ") + group.title,
              ui::Icon{.icon = card.expanded ? ui::icons::kExpandMore : ui::icons::kChevronRight,
                       .size = 25,
                       .color = p.accent},
              card.removing ? nullptr : card.on_toggle_expanded),
          ui::Expanded{.child = ui::Text{.text = group.title,
                                         .style = ControlText(16, 900, p.ink, 1.2),
                                         .max_lines = 2,
                                         .overflow = ui::TextOverflow::kEllipsis}},
          std::move(trailing)}};
}

// The link to the user's account page, at most 45 % of the status row wide.
WidgetRef AccountLink(const AppPalette& p, bool removing, const std::string& id,
                      std::function<void()> open) {
  return ui::LayoutBuilder{.builder = [p, removing, id, open = std::move(open)](
                                          ui::BuildContext&,
                                          const ui::BoxConstraints& box) -> WidgetRef {
    // The link stays visible when it cannot be used: during removal, or when the caller gave no
    // callback, it gets a null handler and the builder below picks the muted colour through
    // state.enabled. `open` is copied and not moved here, because a layout builder can run again
    // and would then find it empty.
    const bool enabled = !removing && open != nullptr;
    return ui::ConstrainedBox{
        .constraints = {0, box.max_width * 0.45, 0, ui::kInfinity},
        .child = ui::Pressable{
            .on_tap = enabled ? open : nullptr,
            .builder = [=](ui::BuildContext&, const ui::PressState& state) -> WidgetRef {
              return ui::Container{
                  .child =
                      ui::Center{.child =
                                     ui::Text{.text = "Личный кабинет",
                                              .style = ControlText(
                                                  10, 700, state.enabled ? p.accent : p.muted, 1.2),
                                              .align = ui::TextAlign::kCenter,
                                              .max_lines = 1,
                                              .overflow = ui::TextOverflow::kEllipsis}},
                  .constraints = ui::BoxConstraints{44, ui::kInfinity, 28, ui::kInfinity},
                  .padding = ui::EdgeInsets::Symmetric(2, 0)};
            },
            .key = kGroupAccountKeyPrefix + id}};
  }};
}

// The expiry or status line under the title and, for a subscription, the account link.
WidgetRef GroupStatusRow(const AppPalette& p, const SubscriptionLocationsCard& card,
                         const std::optional<SubscriptionSessionView>& session, bool expired) {
  const LocationSubscriptionGroup& group = card.group;
  // Flexible lets the text give way to the account link and end in an ellipsis on its single line.
  // The `expired` flag changes only the colour; the wording comes from the session and card.now.
  std::vector<WidgetRef> status_row = {ui::Flexible{
      .child =
          ui::Text{.text = SubscriptionGroupStatusLine(group.is_subscription, session, card.now),
                   .style = ControlText(11, 700, expired ? kRemoveRed : p.muted, 1.35),
                   .max_lines = 1,
                   .overflow = ui::TextOverflow::kEllipsis,
                   .key = kGroupExpiryKeyPrefix + group.id}}};
  // A plain configuration has no account, so its row holds the status text alone.
  if (group.is_subscription) {
    status_row.push_back(ui::SizedBox{.width = 2});
    status_row.push_back(AccountLink(p, card.removing, group.id, card.on_open_account));
  }
  return ui::Row{.children = status_row};
}

// The group's location rows (or a note while it has none); they take no taps while the group
// is being removed.
WidgetRef GroupLocationRows(const AppPalette& p, const SubscriptionLocationsCard& card) {
  const LocationSubscriptionGroup& group = card.group;
  std::vector<WidgetRef> rows;
  for (std::size_t i = 0; i < group.locations.size(); ++i) {
    const LocationModel& location = group.locations[i];
    // The gap goes in front of each row except the first, so three rows get two gaps and none
    // trails at the bottom.
    if (i > 0) rows.push_back(ui::SizedBox{.height = 4});
    // The row's key is built from the profile id and not from the index, so a row keeps its
    // identity when the order of locations changes. The tap handler copies the id for the same
    // lifetime reason: `location` is only a reference into this card's group.
    rows.push_back(LocationRow{{.index = static_cast<int>(i),
                                .location = location,
                                .selected = card.selected_profile_id == location.profile_id,
                                .pinging = card.pinging,
                                .on_tap =
                                    [select = card.on_select_location, id = location.profile_id] {
                                      // The caller may leave the selection callback unset; calling
                                      // an empty std::function would throw.
                                      if (select) select(id);
                                    },
                                .now = card.now,
                                .key = kGroupRowKeyPrefix + location.profile_id}});
  }
  // An expanded card with no locations shows the note instead of an empty strip under the divider.
  if (rows.empty()) {
    rows.push_back(ui::Padding{.padding = ui::EdgeInsets::Symmetric(12, 16),
                               .child = ui::Text{.text = kGroupWithoutServers,
                                                 .style = ControlText(12, 500, p.muted, 1.4)}});
  }
  // Crystal gets 8 of padding around the rows where other surfaces get 4; the check on p.tactile
  // comes first because flat palettes have no material.
  const bool crystal = p.tactile && p.tactile->material() == TactileMaterial::kCrystal;
  // One switch over the whole column blocks taps during removal, so the rows need not know about
  // it and keep their usual look and handlers.
  return ui::IgnorePointer{
      .child =
          ui::Padding{.padding = ui::EdgeInsets::All(crystal ? 8 : 4),
                      .child = ui::Column{.children = rows,
                                          .cross_axis_alignment = ui::CrossAxisAlignment::kStretch,
                                          .main_axis_size = ui::MainAxisSize::kMin}},
      .ignoring = card.removing};
}

// The card's surface around `content`, clipped where the material would draw past its corners.
WidgetRef CardFrame(const AppPalette& p, WidgetRef content, ui::Key key) {
  // Both branches put the key on the outermost widget, so looking the card up by key finds the
  // full frame whether or not it is clipped. Satin, crystal and flat palettes take the second
  // branch, where the decoration draws its own edge.
  if (ClipsMaterial(p)) {
    return ui::ClipRRect{.border_radius = BorderRadius::Circular(22),
                         .child = ui::Container{.child = std::move(content),
                                                .padding = ui::EdgeInsets::Symmetric(0, 4),
                                                .decoration = CardBox(p)},
                         .key = std::move(key)};
  }
  return ui::Container{.child = std::move(content),
                       .padding = ui::EdgeInsets::Symmetric(0, 4),
                       .decoration = CardBox(p),
                       .key = std::move(key)};
}

}  // namespace

// The session is turned into a view once, and both the expiry decision and the status row work
// from that view with the same `now`, so colour and text describe the same moment.
WidgetRef SubscriptionLocationsCard::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const std::optional<SubscriptionSessionView> session = SessionViewOf(group.session);
  const std::optional<SubscriptionExpiryPresentation> expiry =
      SubscriptionExpiryPresentation::ForSession(session, now);
  // Without an expiry presentation the group counts as not expired, and its status line stays in
  // the muted colour.
  const bool expired = expiry && expiry->expired;
  // A removable group still gets no menu when the caller passes no handler, since its single item
  // would have nothing to call.
  const bool offers_menu = group.removable && on_remove != nullptr;

  // A zero-width box stands in when there is neither spinner nor menu, so GroupHeader always
  // receives a real widget and needs no null case.
  WidgetRef trailing = ui::SizedBox{.width = 0};
  // Removal is checked before the menu, so a group already being removed cannot have a second
  // removal started from here.
  if (removing) {
    trailing = RemovingIndicator(p, group.title);
  } else if (offers_menu) {
    trailing = GroupMenuButton(p, group, on_remove);
  }
  std::vector<WidgetRef> column = {ui::Padding{
      .padding = {4, 0, 4, 2},
      .child =
          ui::Column{.children = {GroupHeader(p, *this, trailing),
                                  ui::Padding{.padding = {6, 0, 2, 0},
                                              .child = GroupStatusRow(p, *this, session, expired)}},
                     .cross_axis_alignment = ui::CrossAxisAlignment::kStretch,
                     .main_axis_size = ui::MainAxisSize::kMin}}};
  // A folded card leaves out the divider and the rows altogether, so they are not built at all
  // until it is expanded.
  if (expanded) {
    column.push_back(ui::Container{.height = 1, .color = p.line});
    column.push_back(GroupLocationRows(p, *this));
  }

  // The card is found by its group's id unless the caller keys it.
  const ui::Key card_key = key.empty() ? ui::Key(kGroupCardKeyPrefix + group.id) : key;
  return CardFrame(p,
                   ui::Column{.children = column,
                              .cross_axis_alignment = ui::CrossAxisAlignment::kStretch,
                              .main_axis_size = ui::MainAxisSize::kMin},
                   card_key);
}

}  // namespace lumitrove::app
