/*
 * Builds the page for choosing which sites connect outside the VPN, together with the tile that
 * opens it. The screen state owns a controller, listens to it and rebuilds on its changes; taps
 * and typed text go back to the controller through closures, so the widgets hold no settings of
 * their own. AddDomain and Save are coroutines started in the state's task group, and Save first
 * adds whatever is still typed in the field. A successful save pops the page with its result,
 * which the route's callback turns into a notice on the messenger of the page below. InitState
 * must run before anything else here, since the other state methods use the controller it creates.
 */
#include "app/screens/site_routing/site_routing_screen.h"

#include <any>
#include <utility>

#include "app/core/parsing/unicode_text.h"
#include "app/design/app_theme_scope.h"
#include "app/design/legible_ink.h"
#include "app/design/material_surfaces.h"
#include "app/design/shared_controls.h"
#include "app/screens/shell/shell_buttons.h"
#include "app/screens/shell/shell_notifier_builder.h"
#include "ui/async/spawn.h"
#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/progress.h"
#include "ui/toolkit/widgets/scroll.h"
#include "ui/toolkit/widgets/theme.h"

namespace lumitrove::app {
namespace {

using ui::WidgetRef;

// The broker checks at most this much of what the user typed (a domain or a link to a page).
constexpr int kMaxDomainInputBytes = 4096;
constexpr char kSubdomainsNote[] = "Домен и его поддомены";

// A theme with a tactile material gets its row surface; other themes get a flat fill with a line
// border. Tiles and rows take their box from here so that they follow the theme together.
ui::DecorationRef TileBox(const AppPalette& p, double radius) {
  if (p.tactile) return Surface(*p.tactile, radius, CrystalSurfaceRole::kRow);
  return FlatBox(p.surface, p.line, radius);
}

// An on/off switch beside its title; without onChanged it is inactive.
struct SwitchTile {
  std::string title;
  // When absent, the title stands alone and no empty second line is laid out.
  std::optional<std::string> subtitle{};
  // The state to draw. The tile never flips it itself: a tap only reports the wanted value, and
  // the switch moves when the owner rebuilds it with the new one.
  bool value = false;
  // Receives the new value, not the current one. Left empty, it makes the tile dimmed and
  // untappable.
  std::function<void(bool)> on_changed{};
  // Put on the outermost widget that Build returns, so a lookup by key finds the whole tile.
  ui::Key key{};

  WidgetRef Build(ui::BuildContext& context) const {
    const AppPalette p = PaletteOf(context);
    const bool enabled = static_cast<bool>(on_changed);
    std::vector<WidgetRef> lines = {
        ui::Text{.text = title, .style = ControlText(15, 800, p.ink, 1.25)}};
    if (subtitle) {
      lines.push_back(ui::Text{.text = *subtitle, .style = ControlText(12, 600, p.muted, 1.3)});
    }
    // The corner radius of 14 is half the track's height of 28, which rounds the ends fully into a
    // pill.
    ui::BoxDecoration track;
    track.color = value ? p.accent : p.chip;
    track.border = ui::Border::All(value ? p.accent : p.line, 1);
    track.border_radius = ui::BorderRadius::Circular(14);
    ui::BoxDecoration thumb;
    thumb.shape = ui::BoxShape::kCircle;
    // When on, the thumb lies on the accent colour, so its ink is picked against that colour; when
    // off, the muted ink is used on the chip fill.
    thumb.color = value ? KnobInkOn(p, p.accent) : p.muted;
    thumb.shadows = {ui::BoxShadow{ui::Color(0x33000000), {0, 1}, 3, 0}};
    // Value changes swap the alignment and the track colours on the same container, so the knob
    // slides across within 160 ms instead of jumping.
    const WidgetRef knob = ui::AnimatedContainer{
        .duration = std::chrono::milliseconds(160),
        .child = ui::Container{.width = 20, .height = 20, .decoration = thumb, .key = "knob"},
        .width = 48,
        .height = 28,
        .padding = ui::EdgeInsets::Symmetric(4, 0),
        .alignment = value ? ui::Alignment::CenterRight() : ui::Alignment::CenterLeft(),
        .decoration = track};
    // The target value and the callback are copied into locals because the tap comes after Build
    // has returned; the closure must not reach back into this struct. With value true, a tap calls
    // change(false).
    const bool next = !value;
    const std::function<void(bool)> change = on_changed;
    const WidgetRef text = ui::Column{.children = lines,
                                      .cross_axis_alignment = ui::CrossAxisAlignment::kStart,
                                      .main_axis_size = ui::MainAxisSize::kMin,
                                      .spacing = 3};
    const WidgetRef tile = ui::InkWell{
        .child = ui::Container{.child = ui::Row{.children = {ui::Expanded{.child = text},
                                                             ui::SizedBox{.width = 12}, knob}},
                               .padding = ui::EdgeInsets::Symmetric(14, 12),
                               .decoration = TileBox(p, 18)},
        .on_tap = enabled ? std::function<void()>([change, next] { change(next); }) : nullptr,
        .border_radius = ui::BorderRadius::Circular(18),
        .highlight_color = p.ink.WithOpacity(0.08),
        .enabled = enabled};
    // A switch to assistive technology: on or off, told as it changes.
    return ui::Opacity{.opacity = enabled ? 1.0 : 0.5,
                       .child = ui::Semantics{.child = tile, .button = true, .checked = value},
                       .key = key};
  }
};

// Shared by the states that have no list to show. The column takes only the height of its
// children, which lets Center place the group in the middle of the free space.
WidgetRef Centered(std::vector<WidgetRef> children) {
  return ui::Center{.child =
                        ui::Padding{.padding = ui::EdgeInsets::Symmetric(12, 24),
                                    .child = ui::Column{.children = std::move(children),
                                                        .main_axis_size = ui::MainAxisSize::kMin,
                                                        .spacing = 14}}};
}

// Whether the site exceptions apply at all.
WidgetRef EnabledSwitch(SiteRoutingController* ctl, bool editable) {
  // Depends on editable and not on enabled(): were it tied to the latter, switching exceptions off
  // would lock the very control that switches them on again.
  return SwitchTile{
      .title = "Использовать исключения",
      .value = ctl->enabled(),
      .on_changed =
          editable ? std::function<void(bool)>([ctl](bool v) { ctl->SetEnabled(v); }) : nullptr,
      .key = kSiteRoutingEnabledKey};
}

WidgetRef RussianDomainsSwitch(SiteRoutingController* ctl, bool input) {
  // Takes the narrower input flag, so it is inactive while exceptions are off, yet it still shows
  // the stored choice.
  return SwitchTile{.title = "Сайты .ru, .рф и .su",
                    .subtitle = kSubdomainsNote,
                    .value = ctl->BypassRussianDomains(),
                    .on_changed = input ? std::function<void(bool)>(
                                              [ctl](bool v) { ctl->SetBypassRussianDomains(v); })
                                        : nullptr,
                    .key = kSiteRoutingRussianKey};
}

// The button that removes one domain from the user's list.
WidgetRef RemoveDomainButton(const AppPalette& p, const SiteRoutingDomain& domain, bool enabled,
                             SiteRoutingController* ctl) {
  // Copied because the domain parameter is a reference that need not outlive this build, while the
  // tap handler runs later. Removal goes by the ASCII form, not by the displayed one.
  const std::string ascii = domain.ascii;
  // A 20-unit glyph centred in a 44-unit square: the whole square takes the tap, leaving 12 units
  // of margin around the icon.
  const WidgetRef glyph = ui::SizedBox{
      .width = 44,
      .height = 44,
      .child =
          ui::Center{.child = ui::Icon{.icon = ui::icons::kClose, .size = 20, .color = p.muted}}};
  // The key ends in the ASCII form, for instance site-routing-remove-example.com, so the buttons
  // of different domains can be told apart. The tooltip names the domain as the user sees it.
  return ui::Tooltip{
      .message = "Удалить " + domain.display,
      .child =
          ui::Opacity{.opacity = enabled ? 1.0 : 0.4,
                      .child = ui::InkWell{.child = glyph,
                                           .on_tap = enabled ? std::function<void()>([ctl, ascii] {
                                             ctl->RemoveDomain(ascii);
                                           })
                                                             : nullptr,
                                           .border_radius = ui::BorderRadius::Circular(22),
                                           .enabled = enabled}},
      .key = kSiteRoutingRemoveKeyPrefix + ascii};
}

// One domain of the user's list: as written, as it is looked up, and its remove button.
WidgetRef DomainRow(const AppPalette& p, const SiteRoutingDomain& domain, bool enabled,
                    SiteRoutingController* ctl) {
  // The ASCII form appears only when it differs from the displayed one. For display and ascii both
  // example.com the subtitle is just the note; for display пример.рф with ascii
  // xn--e1afmkfd.xn--p1ai, that ASCII name comes first and the note goes on the next line.
  const std::string subtitle = domain.display == domain.ascii
                                   ? std::string(kSubdomainsNote)
                                   : domain.ascii + "\n" + kSubdomainsNote;
  const WidgetRef names = ui::Column{
      // While the list cannot be edited its names step back with its controls.
      .children = {ui::Text{.text = domain.display,
                            .style = ControlText(15, 900, enabled ? p.ink : p.muted)},
                   ui::Text{.text = subtitle, .style = ControlText(12, 600, p.muted, 1.3)}},
      .cross_axis_alignment = ui::CrossAxisAlignment::kStart,
      .main_axis_size = ui::MainAxisSize::kMin,
      .spacing = 3};
  // The right padding is only 6 because the remove button brings 12 units of blank space around
  // its icon, so the icon sits 18 from the edge.
  return ui::Container{.child = ui::Row{.children = {ui::Expanded{.child = names},
                                                     RemoveDomainButton(p, domain, enabled, ctl)}},
                       .padding = {14, 8, 6, 8},
                       .decoration = TileBox(p, 16)};
}

// The user's domains under a button that clears them, or a hint while there are none.
void AddDomainList(std::vector<WidgetRef>& items, const AppPalette& p,
                   const std::vector<SiteRoutingDomain>& domains, bool enabled,
                   SiteRoutingController* ctl) {
  // Returning here also leaves out the clear button, which would have nothing to act on.
  if (domains.empty()) {
    items.push_back(ui::Text{.text = "Ваш список пуст. Добавьте домен, например example.com.",
                             .style = ControlText(13, 600, p.muted, 1.35)});
    return;
  }
  items.push_back(ShellButton{
      .label = "Очистить список",
      .icon = ui::icons::kDeleteOutline,
      .on_tap = enabled ? std::function<void()>([ctl] { ctl->ClearDomains(); }) : nullptr,
      .style = ShellButtonStyle::kDestructive,
      .height = 44,
      .key = kSiteRoutingClearKey});
  // Rows follow the order of the controller's list; no sorting happens here.
  for (const SiteRoutingDomain& domain : domains) {
    items.push_back(DomainRow(p, domain, enabled, ctl));
  }
}

}  // namespace

// The caller keeps the binary messenger alive for as long as the page can be shown: both the
// route's builder and the screen refer to it without owning it.
void OpenSiteRoutingSettings(ui::BuildContext& context, ui::BinaryMessenger& messenger) {
  auto route = std::make_shared<ui::PageRoute>([&messenger](ui::BuildContext&) -> WidgetRef {
    return SiteRoutingScreen{.messenger = &messenger};
  });
  // The messenger sits above every page, so it is still there when this page is long gone.
  ui::MessengerState* notices = &ui::Messenger::Of(context);
  // Set before the push, because the route pointer is moved into the navigator afterwards. Only
  // the messenger state is captured, not the context.
  route->on_popped = [notices](std::any result) {
    // The pointer form of any_cast yields null for an empty result or another type. Leaving with
    // the back button therefore shows no notice, and Save has to pop exactly a
    // SiteRoutingSaveResult for this to match.
    const auto* saved = std::any_cast<SiteRoutingSaveResult>(&result);
    if (!saved) return;
    const char* text = saved->reconnecting ? "Настройки сайтов сохранены. Переподключаем VPN."
                                           : "Настройки сайтов сохранены.";
    notices->ShowSnackBar(ui::SnackBar{.content = ui::Text{.text = text}});
  };
  ui::Navigator::Of(context).Push(std::move(route));
}

WidgetRef SiteRoutingSettingsEntry::Build(ui::BuildContext& context) const {
  const AppPalette p = PaletteOf(context);
  // The tap handler captures these two pointers by value instead of this entry. The context must
  // still be valid when the tap arrives, as the navigator and the notice host are looked up
  // through it.
  ui::BinaryMessenger* native = messenger;
  ui::BuildContext* here = &context;
  return ui::InkWell{
      .child =
          ui::Container{.child =
                            ui::Row{.children = {SoftIcon{.icon = ui::icons::kPublic},
                                                 ui::SizedBox{.width = 12},
                                                 ui::Expanded{.child = ui::Column{.children = {ui::Text{.text = "Сайты без VPN",
                                                                                                        .style = ControlText(15,
                                                                                                                             900,
                                                                                                                             p.ink)},
                                                                                               ui::Text{
                                                                                                   .text = "Домены .ru, .рф, .su и ваш список", .style = ControlText(12, 600, p.muted)}},
                                                                                  .cross_axis_alignment =
                                                                                      ui::CrossAxisAlignment::kStart,
                                                                                  .main_axis_size = ui::MainAxisSize::kMin,
                                                                                  .spacing = 3}},
                                                 ui::Icon{.icon = ui::icons::kChevronRight,
                                                          .size = 22,
                                                          .color = p.muted}}},
                        .padding = ui::EdgeInsets::Symmetric(12, 12),
                        .decoration = TileBox(p, 19)},
      .on_tap =
          [here, native] {
            // An entry built without a messenger still draws normally, but its tap does nothing.
            if (native) OpenSiteRoutingSettings(*here, *native);
          },
      .border_radius = ui::BorderRadius::Circular(19),
      .highlight_color = p.ink.WithOpacity(0.08)};
}

// The screen needs a non-null messenger, which OpenSiteRoutingSettings supplies. The listener is
// attached before Load starts, so changes made during loading already cause rebuilds. Load is
// spawned and not awaited: the first Build may run without settings and has a branch for that.
void SiteRoutingScreenState::InitState() {
  controller_ = SiteRoutingController::Create(*widget().messenger);
  controller_listener_ = controller_->AddListener([this] { SetState(); });
  lifecycle_observer_ = context().host()->AddLifecycleObserver(
      [this](ui::AppLifecycleState state) { OnLifecycle(state); });
  ui::Spawn(controller_->Load());
}

// The observer and the listener capture this state, so both are removed before it goes away. The
// listener also comes off before the controller is disposed, so disposal cannot call back into
// SetState. Dropping the task group last ends its ownership of the AddDomain and Save runs.
void SiteRoutingScreenState::Dispose() {
  context().host()->RemoveLifecycleObserver(lifecycle_observer_);
  controller_->RemoveListener(controller_listener_);
  controller_->Dispose();
  tasks_.reset();
}

void SiteRoutingScreenState::OnLifecycle(ui::AppLifecycleState state) {
  // Only the step from another state into resumed reloads. The flag starts as true, so a resumed
  // report right after opening does not repeat the load from InitState; a sequence of inactive,
  // paused, resumed, resumed loads once.
  const bool resumed = state == ui::AppLifecycleState::kResumed;
  // Back in the foreground: the settings may have changed meanwhile; pending edits stay.
  if (resumed && !resumed_) ui::Spawn(controller_->Load());
  resumed_ = resumed;
}

ui::Future<bool> SiteRoutingScreenState::AddDomain() {
  // This local reference keeps the controller alive across the wait, whatever happens to the page
  // meanwhile.
  const std::shared_ptr<SiteRoutingController> controller = controller_;
  const bool added = co_await controller->AddDomain(field_.text());
  // The text goes only once the domain is accepted; a refused one stays in the field to be
  // corrected. The page may have closed during the wait, hence the mounted check.
  if (added && mounted()) field_.Clear();
  co_return added;
}

// Saves the settings, treating text left in the field as a domain the user meant to add. With
// example.com typed but not added, AddDomain runs first and the save follows only if it succeeds.
// With exceptions switched off, the field is ignored and the save goes ahead.
ui::Future<void> SiteRoutingScreenState::Save() {
  field_focus_.Unfocus();
  const std::shared_ptr<SiteRoutingController> controller = controller_;
  if (controller->enabled() && !IsBlank(field_.text())) {
    const bool added = co_await AddDomain();
    // The refusal is on screen under the field; nothing is saved.
    if (!added) co_return;
  }
  // An empty result leaves the page open, where Build shows the controller's message if there is
  // one. A result closes the page and travels to the route's on_popped.
  const std::optional<SiteRoutingSaveResult> result = co_await controller->Save();
  if (result && mounted()) ui::Navigator::Of(context()).Pop(*result);
}

// Must be called only once settings are loaded, since they are dereferenced straight away; Build
// calls it just from the branch that has checked for them and for support.
WidgetRef SiteRoutingScreenState::BuildList(ui::BuildContext& context) {
  const AppPalette p = PaletteOf(context);
  const SiteRoutingController& c = *controller_;
  const SiteRoutingSettings& settings = *c.settings();
  // A load, a save or an add in progress freezes the whole form, so edits cannot overlap with a
  // call that is still running.
  const bool editable =
      c.settings() && settings.is_supported && !c.IsLoading() && !c.IsSaving() && !c.IsAdding();
  // Two levels of access: editable governs the main switch, input everything beneath it. With
  // exceptions off and nothing running, editable is true and input is false, so only the main
  // switch responds.
  const bool input = editable && c.enabled();
  // The closures below hold this raw pointer; the state's shared pointer keeps the controller
  // alive for them.
  SiteRoutingController* ctl = controller_.get();

  std::vector<WidgetRef> items;
  items.push_back(ui::Text{.text = "Когда VPN включён, выбранные домены подключаются напрямую. "
                                   "Остальные домены используют VPN. Для приложений из списка "
                                   "«Приложения без VPN» действуют их исключения.",
                           .style = ControlText(13, 600, p.muted, 1.4)});
  items.push_back(EnabledSwitch(ctl, editable));
  items.push_back(RussianDomainsSwitch(ctl, input));
  // An unknown lockdown state counts as off, so the warning appears only when it is known to be
  // on. It blocks no control; the list stays editable.
  if (settings.lockdown_enabled.value_or(false)) {
    items.push_back(
        ui::Text{.text = "Блокировка прямого подключения не позволяет применить исключения сайтов.",
                 .style = ControlText(12.5, 700, ui::Theme::Of(context).color_scheme.error, 1.35)});
  }
  items.push_back(SectionHeader{.title = "Ваши домены"});
  // The text lives in the state's field_, not in the widget, so rebuilds keep what was typed, and
  // AddDomain and Save can read it.
  items.push_back(ui::TextField{
      .controller = &field_,
      .focus_node = &field_focus_,
      .decoration = {.label = "Домен или ссылка",
                     .hint = "example.com или https://пример.рф/страница",
                     .helper = "Из ссылки добавится только домен. Исключение включает его "
                               "поддомены.",
                     .error = c.InputError().value_or(""),
                     .prefix_icon = ui::icons::kLanguage},
      .max_length = kMaxDomainInputBytes,
      .enabled = input,
      .on_changed =
          [this, ctl](const std::string&) {
            // The refusal belonged to the earlier text, so the first edit takes it down.
            ctl->ClearInputError();
            // The save button follows whether the field holds text.
            SetState();
          },
      .on_submitted = [this](const std::string&) { tasks_->Spawn(AddDomain()); },
      .key = kSiteRoutingDomainInputKey});
  // While an add is running, input is false, so the button loses its tap handler as it turns busy
  // and a second tap cannot start another add.
  items.push_back(ShellButton{
      .label = "Добавить",
      .icon = ui::icons::kAdd,
      .busy = c.IsAdding(),
      .on_tap = input ? std::function<void()>([this] { tasks_->Spawn(AddDomain()); }) : nullptr,
      .style = ShellButtonStyle::kOutlined,
      .height = 46,
      .key = kSiteRoutingAddKey});
  AddDomainList(items, p, c.domains(), input, ctl);
  // Reached when settings are already present, so this is a reload, such as after returning to the
  // foreground: the old list stays visible but locked, with a thin strip at the end in place of
  // the full-page spinner.
  if (c.IsLoading()) {
    items.push_back(ui::Container{.height = 2, .color = p.accent.WithOpacity(0.6)});
  }
  return ui::ListView{.children = items, .padding = {0, 4, 0, 16}, .spacing = 12};
}

// Picks one of four bodies under the title bar: a spinner, a load failure with retry, an
// unsupported notice, or the form with its save button.
WidgetRef SiteRoutingScreenState::Build(ui::BuildContext& context) {
  const AppPalette p = PaletteOf(context);
  const ui::MediaData& media = ui::MediaQuery::Of(context);
  const SiteRoutingController& c = *controller_;
  SiteRoutingController* ctl = controller_.get();

  std::vector<WidgetRef> page = {
      PageTitleBar{.title = "Сайты без VPN", .back_key = kSiteRoutingBackKey}};
  // Missing settings mean that no load has delivered them yet. The loading flag then separates
  // waiting from failure, and a retry raises the same Load as InitState.
  if (!c.settings()) {
    if (c.IsLoading()) {
      page.push_back(ui::Expanded{
          .child = Centered(
              {ui::CircularProgressIndicator{.size = 28, .stroke_width = 3, .color = p.accent},
               ui::Text{.text = "Загружаем настройки сайтов…",
                        .style = ControlText(14, 700, p.muted)}})});
    } else {
      page.push_back(ui::Expanded{
          .child = Centered(
              {ui::Text{.text = c.message().value_or("Не удалось загрузить настройки сайтов."),
                        .style = ControlText(14, 700, p.ink, 1.35),
                        .align = ui::TextAlign::kCenter},
               ShellButton{.label = "Повторить",
                           .icon = ui::icons::kRefresh,
                           .on_tap = [ctl] { ui::Spawn(ctl->Load()); },
                           .compact = true,
                           .key = kSiteRoutingRetryKey}})});
    }
  } else if (!c.settings()->is_supported) {
    // No save button is added in this branch, as there is nothing here to change.
    page.push_back(ui::Expanded{
        .child = Centered({ui::Text{.text = "Эта сборка не умеет применять исключения сайтов. "
                                            "Настройки недоступны.",
                                    .style = ControlText(14, 700, p.ink, 1.35),
                                    .align = ui::TextAlign::kCenter}})});
  } else {
    // The same condition as input in BuildList; support is already established by the branch
    // above.
    const bool input = !c.IsLoading() && !c.IsSaving() && !c.IsAdding() && c.enabled();
    // The list takes the remaining height and scrolls inside it, which keeps the message and the
    // save button in place below.
    page.push_back(ui::Expanded{.child = BuildList(context)});
    // The live region lets assistive technology announce the message when it appears, without
    // moving the focus to it.
    if (c.message()) {
      page.push_back(ui::Padding{
          .padding = {0, 0, 0, 10},
          .child = ui::Semantics{
              .child = ui::Text{.text = *c.message(),
                                .style = ControlText(
                                    13, 700, ui::Theme::Of(context).color_scheme.error, 1.35),
                                .align = ui::TextAlign::kCenter},
              .label = *c.message(),
              .live_region = true}});
    }
    // Typed text alone is enough to enable saving, because Save adds it first. With nothing else
    // to save and example.com in the field, the button is active; with only blanks it is not.
    const bool active = c.CanSave() || (input && !IsBlank(field_.text()));
    page.push_back(ShellButton{
        .label = c.IsSaving()               ? ""
                 : c.settings()->vpn_active ? "Применить и переподключить"
                                            : "Сохранить",
        .busy = c.IsSaving(),
        .on_tap = active ? std::function<void()>([this] { tasks_->Spawn(Save()); }) : nullptr,
        .key = kSiteRoutingSaveKey});
  }
  // Leaving is held back while a save runs, so its result still finds the page to close. The
  // padding adds the system insets to the page's own margins: a top inset of 24 gives 8 + 24 = 32.
  return ui::PopScope{
      .child =
          CyberBackground{
              .child =
                  ui::Padding{.padding = {20, 8 + media.padding.top, 20, 16 + media.padding.bottom},
                              .child = ui::Column{.children = page,
                                                  .cross_axis_alignment =
                                                      ui::CrossAxisAlignment::kStretch}}},
      .can_pop = !c.IsSaving()};
}

}  // namespace lumitrove::app
