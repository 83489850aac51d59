/*
 * Builds the bottom navigation bar and the accent theme picker. Each build reads the palette from
 * the context: with a tactile material the backgrounds come from the shared Surface factory,
 * without one the picker falls back to flat boxes and the bar adds no background. The current
 * choice comes in as a field and a tap only calls on_select, so nothing here remembers a choice;
 * the highlight moves when the owner rebuilds with a new value. The bar's height comes from the
 * same placement rule that is offered to callers, which keeps the two in step.
 */
#include "app/design/navigation_controls.h"

#include "app/design/app_theme_scope.h"
#include "app/design/material_surfaces.h"
#include "app/design/shared_controls.h"
#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/progress.h"

namespace lumitrove::app {
namespace {

using ui::BorderRadius;
using ui::BoxDecoration;
using ui::Color;
using ui::WidgetRef;

// False without a material, so code behind a true result may dereference the optional, as the
// plate in NavItem does.
bool IsPreviewMaterial(const std::optional<TactileTheme>& t) {
  return t &&
         (t->material() == TactileMaterial::kNature || t->material() == TactileMaterial::kPaper ||
          t->material() == TactileMaterial::kLeather);
}

}  // namespace

// A missing material gets the same 72 and 7 as a material without the reference layout.
BottomNavPlacement BottomNavPlacementFor(const std::optional<TactileTheme>& material) {
  if (material && material->UsesReferenceLayout()) return {.height = 80, .lift = 29};
  return {.height = 72, .lift = 7};
}

// For callers that hold an accent theme and no build context. It turns the theme into its material
// and hands over to the overload above, so both give the same numbers.
BottomNavPlacement BottomNavPlacementFor(AppAccentTheme theme) {
  const std::optional<TactileMaterial> material = AccentSpecOf(theme).material;
  return BottomNavPlacementFor(material ? std::optional(TactileTheme(*material)) : std::nullopt);
}

// Stacks up to three layers, from back to front: a plate behind the selected item of a preview
// material, the indicator line, and the button with icon and label. The first two come and go with
// the selection, while the button is there in both states.
WidgetRef NavItem::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  const std::optional<TactileTheme>& t = p.tactile;
  const bool reference = t && t->UsesReferenceLayout();
  const bool preview = IsPreviewMaterial(t);
  const Color tone = selected ? p.accent : p.muted;
  std::vector<WidgetRef> layers;
  if (selected && preview) {
    BoxDecoration plate;
    // The radius equals the one the bar passes to its own surface for these materials, so plate
    // and bar are rounded alike.
    plate.border_radius = BorderRadius::Circular(38);
    // The default branch is leather: the condition above lets three materials in and two have
    // their own case. A material added to IsPreviewMaterial would get the leather plate until it
    // has a case here.
    switch (t->material()) {
      case TactileMaterial::kNature:
        plate.color = Color(0xFFF7F4DE).WithOpacity(0.75);
        plate.border = ui::Border::All(p.accent.WithOpacity(0.18), 1);
        break;
      case TactileMaterial::kPaper:
        plate.color = Color(0xFFF9DFC4);
        break;
      default:
        plate.color = Color(0xFFA55B2D).WithOpacity(0.45);
        plate.border = ui::Border::All(p.accent.WithOpacity(0.18), 1);
        break;
    }
    layers.push_back(
        ui::Positioned::Fill(ui::DecoratedBox{.decoration = plate, .key = "nav-plate"}));
  }
  if (selected) {
    BoxDecoration bar;
    bar.border_radius = BorderRadius::Circular(2);
    bar.gradient = ui::Gradient::Linear(ui::Alignment::CenterLeft(), ui::Alignment::CenterRight(),
                                        {p.accent, p.accent_secondary});
    // With no offset the shadow spreads evenly, as a glow around the line.
    bar.shadows = {ui::BoxShadow{p.accent.WithOpacity(0.75), {0, 0}, 14, 0}};
    const WidgetRef indicator = ui::DecoratedBox{.decoration = bar, .key = "nav-indicator"};
    // Left and right insets fix the length of the line, and one vertical edge plus the height
    // fixes its place. In an item 150 wide it is 150 - 104 = 46 long near the bottom in the
    // reference layout, and 150 - 52 = 98 long at the top otherwise.
    layers.push_back(
        reference
            ? ui::Positioned{.child = indicator, .left = 52, .right = 52, .bottom = 11, .height = 2}
            : ui::Positioned{.child = indicator, .left = 26, .top = 0, .right = 26, .height = 2});
  }
  // Built once outside the builder and captured by it, because the press state changes the shade
  // behind the content and not the content itself. A label too long for its tab is cut with an
  // ellipsis on one line.
  const WidgetRef content =
      ui::Column{.children = {ui::Icon{.icon = selected ? selected_icon : icon,
                                       .size = preview ? 25.0 : 20.0,
                                       .color = tone},
                              ui::SizedBox{.height = 2},
                              ui::Text{.text = label,
                                       .style = ControlText(10, 900, tone),
                                       .max_lines = 1,
                                       .overflow = ui::TextOverflow::kEllipsis,
                                       .soft_wrap = false}},
                 .main_axis_alignment = ui::MainAxisAlignment::kCenter};
  // The shade of a hovered, pressed or focused tab lies under its icon and label, away from
  // their tone: over them it would tint the glyphs toward the bar and leave them fainter. The
  // pointer that has just chosen a tab stays on it, and the chosen tab is no hover's business.
  const Color shade = ui::ContrastRatio(ui::kBlack, tone) > ui::ContrastRatio(ui::kWhite, tone)
                          ? ui::kBlack
                          : ui::kWhite;
  // The builder runs after this method has returned, again for each press state, so it captures
  // copies; `chosen` copies the field instead of holding on to the widget.
  const WidgetRef tap_area = ui::Pressable{
      .on_tap = on_tap,
      .builder = [content, shade, chosen = selected](ui::BuildContext&,
                                                     const ui::PressState& s) -> WidgetRef {
        std::optional<double> strength;
        // Press and focus come before hover and apply to the current tab as well, so keyboard
        // focus stays visible there. With no strength set the decoration remains empty and nothing
        // is drawn behind the content.
        if (s.pressed || s.focused) {
          strength = 0.12;
        } else if (s.hovered && s.enabled && !chosen) {  // the current tab invites no tap
          strength = 0.04;
        }
        ui::DecorationRef shaded;
        if (strength) {
          shaded = BoxDecoration{.color = shade.WithOpacity(*strength),
                                 .border_radius = BorderRadius::Circular(22)};
        }
        return ui::Container{.child = content, .decoration = shaded};
      },
      .focus_radius = BorderRadius::Circular(22)};
  // Keyed, so the tab keeps its element (and the keyboard focus) as the layers before it come
  // and go with the choice.
  ui::Positioned button = ui::Positioned::Fill(
      ui::Padding{.padding = {0, reference ? 0.0 : 2.0, 0, 0},
                  .child = ui::Semantics{.child = tap_area, .tab = true, .selected = selected}});
  button.key = "nav-button";
  // Added last so that it lies above the plate and the line. Its top padding of 2 outside the
  // reference layout equals the height of the indicator, which runs along the top edge there.
  layers.push_back(std::move(button));
  // All the layers are positioned and give the stack no size of their own, so it has to expand to
  // the space the row gives it.
  return ui::Stack{.children = std::move(layers), .fit = ui::StackFit::kExpand};
}

// Lays out two equally wide items over the navigation surface and marks the one whose index equals
// current_index; any other index leaves both unselected.
WidgetRef LumitroveBottomNav::Build(ui::BuildContext& context) const {
  const std::optional<TactileTheme> t = TactileThemeOf(context);
  const double height = BottomNavPlacementFor(t).height;
  ui::DecorationRef background;
  // Without a material the background stays empty and the bar draws no surface itself.
  if (t) {
    background = Surface(*t, IsPreviewMaterial(t) ? 38 : 24, CrystalSurfaceRole::kNavigation);
  }
  const auto select = on_select;
  // This helper may capture by reference because it is called only within this method. The tap
  // handler inside it outlives the build and therefore copies the callback and the index.
  auto item = [&](int index, ui::IconData icon, ui::IconData selected_icon, const char* label) {
    return ui::Expanded{.child = NavItem{.icon = icon,
                                         .selected_icon = selected_icon,
                                         .label = label,
                                         .selected = current_index == index,
                                         .on_tap =
                                             [select, index] {
                                               // An owner may leave on_select empty; a tap then
                                               // does nothing instead of throwing from an empty
                                               // function.
                                               if (select) select(index);
                                             },
                                         .key = std::string("nav-item:") + label}};
  };
  // Stretching across the row gives both items its full height, which the indicator needs, as it
  // is placed from the top or bottom edge of its item.
  return ui::Container{
      .child =
          ui::Row{.children = {item(0, ui::icons::kHomeOutlined, ui::icons::kHome, "Главная"),
                               ui::SizedBox{.width = 6},
                               item(1, ui::icons::kPersonOutline, ui::icons::kPerson, "Профиль")},
                  .cross_axis_alignment = ui::CrossAxisAlignment::kStretch},
      .height = height,
      .padding = ui::EdgeInsets::All(6),
      .decoration = background};
}

// One choice of the picker: a colour swatch and the theme's label, followed by a check mark when
// selected.
WidgetRef AccentThemeChip::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  ui::DecorationRef pill;
  // The surface is told about the selection, but the check mark further down is added whatever the
  // material makes of it.
  if (p.tactile) {
    pill = Surface(*p.tactile, 16, CrystalSurfaceRole::kPanel, selected);
  } else {
    BoxDecoration box;
    box.color = selected ? p.chip_selected : p.chip;
    box.border = selected ? ui::Border::All(p.accent, 1.4) : ui::Border::All(p.line, 1);
    box.border_radius = BorderRadius::Circular(16);
    pill = box;
  }
  std::vector<WidgetRef> content = {ThemeSwatch{.theme = theme}, ui::SizedBox{.width = 7},
                                    ui::Text{.text = std::string(AccentSpecOf(theme).label),
                                             .style = ControlText(12, 900, p.ink),
                                             .soft_wrap = false}};
  // The gap and the icon make a selected chip 5 + 16 = 21 wider, so choosing another theme can
  // move chips to a different line of the wrap.
  if (selected) {
    content.push_back(ui::SizedBox{.width = 5});
    content.push_back(ui::Icon{.icon = ui::icons::kCheck, .size = 16, .color = p.accent});
  }
  // The leather panel's stitching runs 6 inside its edge: the label ends clear of it.
  const bool stitched = p.tactile && p.tactile->material() == TactileMaterial::kLeather;
  // On leather the 14 of padding leave 8 between the stitching and the content; the usual 10 would
  // leave 4. The ink's radius equals the pill's, so its highlight follows the same corners.
  const WidgetRef chip =
      ui::InkWell{.child = ui::Padding{.padding = ui::EdgeInsets::Symmetric(stitched ? 14 : 10, 0),
                                       .child = ui::Row{.children = std::move(content),
                                                        .main_axis_size = ui::MainAxisSize::kMin}},
                  .on_tap = on_tap,
                  .border_radius = BorderRadius::Circular(16)};
  // Announced as a radio button, since the panel marks as selected just the chip that matches the
  // current theme.
  return ui::Container{.child = ui::Semantics{.child = chip, .radio = true, .checked = selected},
                       .height = 40,
                       .decoration = pill};
}

// Shows the label of the current theme above a wrapping group of chips, one for each entry of
// AllAccentThemes in the order of that list.
WidgetRef AccentThemePanel::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  ui::DecorationRef panel;
  if (p.tactile) {
    panel = Surface(*p.tactile, 19);
  } else {
    // The flat box needs its soft shadow added by hand, whereas the surface from the factory is
    // used as it comes.
    BoxDecoration box = FlatBox(p.surface, p.line, 19);
    box.shadows = AppShadows::Soft(p);
    panel = box;
  }
  std::vector<WidgetRef> chips;
  const auto select = on_select;
  for (AppAccentTheme option : AllAccentThemes()) {
    // The handler copies `option` because it runs long after the loop has moved on. The key is
    // made from the theme's name rather than the label shown, so rewording a label does not change
    // a chip's identity.
    chips.push_back(AccentThemeChip{.theme = option,
                                    .selected = option == theme,
                                    .on_tap =
                                        [select, option] {
                                          if (select) select(option);
                                        },
                                    .key = "theme-chip:" + std::string(AccentThemeName(option))});
  }
  // Both columns take their minimum height, so the panel grows with the number of lines the chips
  // need.
  return ui::Container{
      .child =
          ui::Column{
              .children = {ui::Row{.children = {SoftIcon{.icon = ui::icons::kPalette},
                                                ui::SizedBox{.width = 10},
                                                ui::Column{
                                                    .children = {ui::Text{.text = "Цветовая схема",
                                                                          .style = ControlText(14,
                                                                                               900, p.ink)},
                                                                 ui::SizedBox{.height = 4},
                                                                 ui::Text{
                                                                     .text = std::string(AccentSpecOf(
                                                                                             theme)
                                                                                             .label),
                                                                     .style = ControlText(12,
                                                                                          700, p.muted)}},
                                                    .cross_axis_alignment =
                                                        ui::CrossAxisAlignment::kStart,
                                                    .main_axis_size = ui::MainAxisSize::kMin}}},
                           ui::SizedBox{.height = 14},
                           ui::FocusGroup{.child = ui::Wrap{.children = std::move(chips),
                                                            .spacing = 8,
                                                            .run_spacing = 8}}},
              .cross_axis_alignment = ui::CrossAxisAlignment::kStart,
              .main_axis_size = ui::MainAxisSize::kMin},
      .padding = ui::EdgeInsets::All(12),
      .decoration = panel};
}

}  // namespace lumitrove::app
