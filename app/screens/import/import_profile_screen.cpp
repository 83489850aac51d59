#include "app/screens/import/import_profile_screen.h"

#include <utility>

#include "app/design/app_theme_scope.h"
#include "app/design/shared_controls.h"
#include "app/design/tactile_theme.h"
#include "app/screens/shell/shell_buttons.h"
#include "ui/async/future.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/painting/image_widget.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/scroll.h"
#include "ui/toolkit/widgets/theme.h"

namespace lumitrove::app {
namespace {

using ui::WidgetRef;

// Without a material the page is a plain near-black: the illustration carries the colour.
constexpr ui::Color kPlainBackdrop(0xFF020609);
constexpr double kMaxWidth = 520;
// A subscription link with its code is well under a hundred bytes; the field keeps no more than
// any link could need.
constexpr int kMaxLinkBytes = 2048;

WidgetRef OrDivider(ui::Color line_color, ui::Color text) {
  const WidgetRef line = ui::Expanded{.child = ui::Container{.height = 1, .color = line_color}};
  return ui::Row{.children = {line,
                              ui::Padding{.padding = ui::EdgeInsets::Symmetric(12, 0),
                                          .child = ui::Text{.text = "или",
                                                            .style = ControlText(12, 700, text)}},
                              line}};
}

// Text on the page: a material theme's own ink (its muted grey is too faint on the texture).
struct PageInk {
  ui::Color strong;
  ui::Color soft;
  ui::Color error;
};

PageInk InkOf(const AppPalette& p) {
  const ui::Color ink = p.tactile ? p.tactile->ink() : p.ink;
  const bool light_page = ink.red() + ink.green() + ink.blue() < 3 * 128;
  return {ink, p.tactile ? ink.WithOpacity(0.72) : p.muted,
          light_page ? ui::Color(0xFFB3261E) : ui::Color(0xFFFF8A7A)};
}

// The link field drawn from the page's palette, so it matches the buttons below it in every
// theme whatever the application's base theme is.
ui::ThemeData FieldTheme(const ui::ThemeData& base, const AppPalette& p, const PageInk& ink) {
  ui::ThemeData data = base;
  data.input.fill = p.tactile ? p.tactile->card().WithOpacity(0.9) : p.surface;
  data.input.border = p.tactile ? ink.strong.WithOpacity(0.22) : p.line;
  data.input.focused_border = p.tactile ? p.tactile->primary() : p.accent;
  data.input.focused_border_width = 1.4;
  data.input.radius = 18;
  data.input.content_padding = {16, 15, 16, 15};
  data.selection.cursor = data.input.focused_border;
  data.selection.selection = data.input.focused_border.WithOpacity(0.3);
  return data;
}

ui::IconData MainButtonIcon(ImportButtonIcon icon) {
  return icon == ImportButtonIcon::kVerified ? ui::icons::kVerifiedUser : ui::icons::kAddLink;
}

WidgetRef Illustration() {
  ui::ImageSpec art;
  art.asset = "assets/images/font1.png";
  art.fit = ui::BoxFit::kContain;
  art.alignment = ui::Alignment{0, -0.2};
  return ui::Padding{
      .padding = {0, 12, 0, 16},
      .child =
          ui::Center{.child = ui::SizedBox{
                         .width = 360,
                         .child = ui::AspectRatio{
                             .aspect_ratio = 16.0 / 15,
                             // Rounded, so that the picture's own backdrop reads as a card
                             // rather than a hard-edged patch on the page.
                             .child = ui::ClipRRect{.border_radius = ui::BorderRadius::Circular(28),
                                                    .child = ui::Image{.params = art}},
                             .key = kImportIllustrationKey}}}};
}

// The glass panel's controls: the link field, the main button with its progress, the file and
// clipboard buttons, and the failure line.
std::vector<WidgetRef> PanelChildren(ui::BuildContext& context, const AppPalette& p,
                                     const PageInk& ink, ImportController& controller,
                                     ui::TextEditingController& field,
                                     std::optional<std::string> progress_message) {
  const ImportController& c = controller;
  const bool busy = c.ControlsBusy();
  ImportController* act = &controller;

  std::vector<WidgetRef> panel;
  // A named value: built inside the field's temporary, g++ 12 at -O3 takes its error text for
  // uninitialised when the temporary is destroyed.
  const ui::InputDecoration link_decoration{.label = "Ссылка подписки",
                                            .prefix_icon = ui::icons::kLink};
  panel.push_back(ui::Theme{
      .data = FieldTheme(ui::Theme::Of(context), p, ink),
      .child = ui::TextField{
          .controller = &field,
          .decoration = link_decoration,
          .style = ControlText(14.5, 600, ink.strong),
          .max_length = kMaxLinkBytes,
          .read_only = busy,
          .on_changed = [act](const std::string& text) { act->SubscriptionChanged(text); },
          .on_submitted = [act](const std::string&) { act->ImportSubscription(); },
          .key = kImportLinkFieldKey}});
  panel.push_back(ui::SizedBox{.height = 12});
  panel.push_back(ShellButton{
      .label = c.MainButtonText(),
      .icon = MainButtonIcon(c.MainButtonIcon()),
      .busy = busy,
      .on_tap = busy ? nullptr : std::function<void()>([act] { act->ImportSubscription(); }),
      .key = kImportMainButtonKey});
  const std::optional<std::string> progress = c.ProgressText(std::move(progress_message));
  if (progress) {
    panel.push_back(ui::Padding{.padding = {0, 10, 0, 0},
                                .child = ui::Text{.text = *progress,
                                                  .style = ControlText(12.5, 700, ink.soft, 1.3),
                                                  .align = ui::TextAlign::kCenter,
                                                  .key = kImportProgressKey}});
  }
  panel.push_back(ui::SizedBox{.height = 16});
  // On a material's grainy panel the divider's word takes the full ink to stay legible.
  panel.push_back(OrDivider(p.tactile ? ink.strong.WithOpacity(0.18) : p.line,
                            p.tactile ? ink.strong : ink.soft));
  panel.push_back(ui::SizedBox{.height = 16});
  const std::function<void()> pick = [act] { act->PickFile(); };
  const std::function<void()> paste = [act] { act->Paste(); };
  panel.push_back(ShellButton{.label = "Загрузить файл .conf",
                              .caption = "Готовая конфигурация подключения",
                              .icon = ui::icons::kUploadFile,
                              .on_tap = busy ? nullptr : pick,
                              .style = ShellButtonStyle::kOutlined,
                              .height = 60,
                              .key = kImportFileButtonKey});
  panel.push_back(ui::SizedBox{.height = 10});
  panel.push_back(ShellButton{.label = "Вставить из буфера",
                              .icon = ui::icons::kContentPaste,
                              .on_tap = busy ? nullptr : paste,
                              .style = ShellButtonStyle::kOutlined,
                              .key = kImportPasteButtonKey});
  if (c.error()) {
    panel.push_back(ui::Padding{
        .padding = {0, 14, 0, 0},
        // Read out as it appears.
        .child = ui::Semantics{.child = ui::Text{.text = *c.error(),
                                                 .style = ControlText(13, 700, ink.error, 1.3),
                                                 .align = ui::TextAlign::kCenter,
                                                 .key = kImportErrorKey},
                               .label = *c.error(),
                               .live_region = true}});
  }

  return panel;
}

// The product's name, with the way back when the page was opened over another.
WidgetRef Title(const PageInk& ink, bool with_back) {
  ui::TextStyle title_style = ControlText(19, 900, ink.strong);
  title_style.letter_spacing = 4;
  // As wide as the page and centred in it: a tight box would cut the spaced-out last letter.
  std::vector<WidgetRef> title_row = {
      ui::Align{.alignment = ui::Alignment::Center(),
                .child = ui::SizedBox{.width = ui::kInfinity,
                                      .child = ui::Text{.text = "LUMITROVE",
                                                        .style = title_style,
                                                        .align = ui::TextAlign::kCenter,
                                                        .max_lines = 1}}}};
  // Opened over the profile tab, the page needs a way back; shown by the root it is the
  // only screen there is.
  if (with_back) {
    title_row.push_back(ui::Align{.alignment = ui::Alignment::CenterLeft(),
                                  .child = PageBackButton{.key = kImportBackKey}});
  }
  return ui::SizedBox{.height = 56,
                      .child = ui::Stack{.children = title_row, .fit = ui::StackFit::kExpand}};
}

}  // namespace

void ImportProfileScreenState::InitState() {
  ImportSides sides{
      .pick_file = [this] { return widget().picker.Pick(); },
      .read_clipboard = [this] { return ReadClipboard(); },
      .on_import_result = [this](ImportResult result) { return widget().on_import_result(result); },
      .is_subscription_busy =
          [this] { return widget().is_subscription_busy && widget().is_subscription_busy(); },
  };
  ImportViewHooks hooks{
      .changed = [this] { SetState(); },
      .place_in_field = [this](const std::string& text) { field_.set_text(text); },
      .close =
          [this] {
            if (mounted()) ui::Navigator::Of(context()).Pop();
          },
  };
  controller_ = std::make_unique<ImportController>(std::move(sides), std::move(hooks),
                                                   widget().close_on_finish);
  ListenToProgress();
}

void ImportProfileScreenState::DidUpdateWidget(const ImportProfileScreen& old) {
  if (old.progress_message != widget().progress_message) {
    StopListeningToProgress();
    ListenToProgress();
  }
}

void ImportProfileScreenState::Dispose() {
  StopListeningToProgress();
  controller_.reset();
}

void ImportProfileScreenState::ListenToProgress() {
  listened_ = widget().progress_message;
  if (listened_) progress_listener_ = listened_->AddListener([this] { SetState(); });
}

void ImportProfileScreenState::StopListeningToProgress() {
  if (listened_) listened_->RemoveListener(progress_listener_);
  listened_ = nullptr;
}

ui::Future<std::optional<std::string>> ImportProfileScreenState::ReadClipboard() {
  ui::Completer<std::optional<std::string>> read;
  context().host()->platform().GetClipboardText([read](std::optional<std::string> text) mutable {
    if (!read.is_completed()) read.Complete(std::move(text));
  });
  return read.future();
}

WidgetRef ImportProfileScreenState::Build(ui::BuildContext& context) {
  const AppPalette p = PaletteOf(context);
  const PageInk ink = InkOf(p);
  const WidgetRef panel = GlassSurface{
      .child = ui::Column{.children = PanelChildren(context, p, ink, *controller_, field_,
                                                    listened_ ? listened_->value() : std::nullopt),
                          .cross_axis_alignment = ui::CrossAxisAlignment::kStretch,
                          .main_axis_size = ui::MainAxisSize::kMin}};
  const WidgetRef list =
      ui::Align{.alignment = ui::Alignment::TopCenter(),
                .child = ui::ConstrainedBox{
                    .constraints = ui::BoxConstraints{0, kMaxWidth, 0, ui::kInfinity},
                    .child = ui::ListView{
                        .children = {Title(ink, widget().close_on_finish), Illustration(), panel},
                        .padding = {22, 0, 22, 28}}}};
  if (p.tactile) return AppBackdrop{.child = list};
  return ui::Container{.child = list, .color = kPlainBackdrop};
}

}  // namespace lumitrove::app
