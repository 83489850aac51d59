/*
 * Turns the update controller's state into widgets: a banner laid over the app's content and a
 * card with a check button. UpdateCardContentOf is the single place where a stage becomes texts,
 * an action and a progress share, and its empty result is what hides the banner. The host, the
 * banner and the profile card each rebuild through a NotifierBuilder on the same controller, and
 * taps go back to that controller, so no widget here keeps update state of its own. They hold it
 * as a raw pointer, so it has to outlive them. The one stateful widget is the progress bar, which
 * owns the animation for a download of unknown share.
 */
#include "app/screens/update/update_card.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "app/design/app_theme_scope.h"
#include "app/design/legible_ink.h"
#include "app/design/shared_controls.h"
#include "app/screens/shell/shell_buttons.h"
#include "app/screens/shell/shell_notifier_builder.h"
#include "ui/async/spawn.h"
#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/tree/animation.h"
#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/progress.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ui::WidgetRef;

constexpr ui::Duration kCrossFade = 260ms;

// The stages in which work is under way. They switch off both the dismiss button and the manual
// check, while kAvailable, kDownloaded and kError leave both open, a mandatory update's dismissal
// aside.
bool Busy(AppUpdateStage stage) {
  return stage == AppUpdateStage::kChecking || stage == AppUpdateStage::kDownloading ||
         stage == AppUpdateStage::kInstalling;
}

// Gives each stage a distinct key for the banner's switcher. Two stages sharing a key would
// replace one another without a fade.
const char* StageKey(AppUpdateStage stage) {
  switch (stage) {
    case AppUpdateStage::kIdle:
      return "update-idle";
    case AppUpdateStage::kChecking:
      return "update-checking";
    case AppUpdateStage::kAvailable:
      return "update-available";
    case AppUpdateStage::kDownloading:
      return "update-downloading";
    case AppUpdateStage::kDownloaded:
      return "update-downloaded";
    case AppUpdateStage::kInstalling:
      return "update-installing";
    case AppUpdateStage::kError:
      return "update-error";
  }
  // Reached only by a value outside the enumerators; every named stage has returned by now.
  return "update";
}

// The download's progress: the share done, or a sweeping stripe while the size is unknown.
class UpdateProgressBarState;
struct UpdateProgressBar {
  // Share done, from 0 to 1. Zero or less means unknown, so a download that has just started also
  // shows the sweep.
  double value = 0;
  ui::Key key{};
  using StateType = UpdateProgressBarState;
};

// An immutable snapshot of one frame. The state builds a new painter for each tick, and
// ShouldRepaint compares it with the one before.
class StripePainter final : public ui::CustomPainter {
 public:
  StripePainter(double value, double phase, ui::Color track, ui::Color bar)
      : value_(value), phase_(phase), track_(track), bar_(bar) {}
  void Paint(ui::Canvas& canvas, ui::Size size) const override {
    ui::Paint paint;
    paint.color = track_;
    // Half the height as radius gives the track and the bar fully round ends.
    const double r = size.height / 2;
    canvas.DrawRRect(ui::RRect::FromRectAndRadius({0, 0, size.width, size.height}, r), paint);
    paint.color = bar_;
    // For a known share the bar starts at the left edge; the clamp keeps a value above 1 from
    // running past the track.
    double left = 0, right = size.width * std::clamp(value_, 0.0, 1.0);
    if (value_ <= 0) {
      // A third of the width sweeping across.
      const double span = size.width / 3;
      // The stripe starts wholly left of the track and ends wholly right of it, so the jump back
      // on repeat is not seen. With a width of 300 the span is 100: phase 0 gives -100 to 0, phase
      // 0.5 gives 100 to 200, and phase 1 gives 300 to 400.
      left = (size.width + span) * phase_ - span;
      right = left + span;
    }
    // Cuts the stripe to the track. At either end of the sweep nothing is left of it, and the test
    // below then skips drawing.
    left = std::max(left, 0.0);
    right = std::min(right, size.width);
    if (right > left) {
      canvas.DrawRRect(ui::RRect::FromRectAndRadius({left, 0, right, size.height}, r), paint);
    }
  }
  bool ShouldRepaint(const ui::CustomPainter& old) const override {
    // A painter of another type casts to null and counts as changed.
    const auto* o = dynamic_cast<const StripePainter*>(&old);
    return !o || o->value_ != value_ || o->phase_ != phase_ || o->track_ != track_ ||
           o->bar_ != bar_;
  }

 private:
  double value_, phase_;
  ui::Color track_, bar_;
};

class UpdateProgressBarState final : public ui::State<UpdateProgressBar> {
 public:
  void InitState() override {
    // The controller has to exist before Follow runs, since Follow starts or stops it.
    sweep_ = std::make_unique<ui::AnimationController>(context(), 1400ms);
    // Each tick rebuilds the widget, which hands the new phase to a fresh painter.
    listener_ = sweep_->AddListener([this] { SetState(); });
    Follow();
  }
  // A new share arrives through here, so the sweep stops at the first value above 0 and resumes if
  // the value falls back to 0.
  void DidUpdateWidget(const UpdateProgressBar&) override { Follow(); }
  void Dispose() override {
    // The listener captures this state, so it is taken off while the controller still exists, and
    // only then is the controller destroyed.
    sweep_->RemoveListener(listener_);
    sweep_.reset();
  }
  WidgetRef Build(ui::BuildContext& context) override {
    const AppPalette p = PaletteOf(context);
    return ui::SizedBox{.height = 3,
                        .child = ui::CustomPaint{.painter = std::make_shared<const StripePainter>(
                                                     widget().value, sweep_->value(),
                                                     p.accent.WithOpacity(0.16), p.accent),
                                                 .child = ui::SizedBox{.width = ui::kInfinity}}};
  }

 private:
  // Only an unknown share animates; a known one is drawn as it is.
  void Follow() {
    // The phase at which the sweep stops doesn't matter, because the painter ignores it for a
    // value above 0.
    if (widget().value > 0) {
      sweep_->Stop();
    } else if (!sweep_->is_animating()) {
      // Started only when not already running; restarting on every update would throw the stripe
      // back to the left edge.
      sweep_->Repeat();
    }
  }
  std::unique_ptr<ui::AnimationController> sweep_;
  uint64_t listener_ = 0;
};

// The small icon sits in a 44 by 44 tap target, and a radius of 22, half of that, makes the ink a
// circle.
WidgetRef DismissButton(AppUpdateController* controller, const AppPalette& p) {
  return ui::Tooltip{
      .message = "Отложить обновление",
      .child =
          ui::InkWell{
              .child = ui::SizedBox{.width = 44,
                                    .height = 44,
                                    .child = ui::Center{.child = ui::Icon{.icon = ui::icons::kClose,
                                                                          .size = 20,
                                                                          .color = p.muted}}},
              .on_tap = [controller] { controller->Dismiss(); },
              .border_radius = ui::BorderRadius::Circular(22),
              .highlight_color = p.ink.WithOpacity(0.12)},
      .key = kUpdateDismissKey};
}

// The card the banner shows.
struct CompactUpdateCard {
  // A snapshot taken at build time. Only taps reach the live controller.
  UpdateCardContent content;
  AppUpdateController* controller = nullptr;
  ui::Key key{};

  WidgetRef Build(ui::BuildContext& context) const {
    const AppPalette p = PaletteOf(context);
    const double scale = ui::MediaQuery::Of(context).text_scale;
    // The layout builder below captures by value and runs later, so it uses these local copies and
    // doesn't hold on to the card itself.
    const UpdateCardContent c = content;
    AppUpdateController* ctl = controller;
    const WidgetRef title = ui::Text{.text = c.title,
                                     .style = ControlText(14.5, 900, p.ink, 1.25),
                                     .max_lines = 2,
                                     .overflow = ui::TextOverflow::kEllipsis};
    const WidgetRef subtitle = ui::Text{.text = c.subtitle,
                                        .style = ControlText(12, 600, p.muted, 1.3),
                                        .max_lines = 2,
                                        .overflow = ui::TextOverflow::kEllipsis};
    WidgetRef action;
    // A stage offers either a button or a plain status text, never both. Both carry the same key,
    // so the action slot is found under it in either case.
    if (c.action_label) {
      action = ShellButton{.label = *c.action_label,
                           .icon = c.action_icon,
                           .on_tap = [ctl] { ctl->HandlePrimaryAction(); },
                           .height = 44,
                           .radius = 22,
                           .compact = true,
                           .key = kUpdateActionKey};
    } else {
      action =
          ui::Text{.text = c.status,
                   .style = ControlText(13, 900, AccentInk(p, ui::Theme::Of(context).color_scheme)),
                   .key = kUpdateActionKey};
    }
    // An empty reference stands for "no button" and is tested before it is added to a row.
    const WidgetRef dismiss = c.dismissible ? DismissButton(ctl, p) : WidgetRef();
    const bool has_button = c.action_label.has_value();
    const bool stitched = p.tactile && p.tactile->material() == TactileMaterial::kLeather;

    // The card's own width decides, not the room inside its padding.
    return ui::LayoutBuilder{.builder = [=](ui::BuildContext&,
                                            const ui::BoxConstraints& k) -> WidgetRef {
      WidgetRef body;
      // Only a button is wide enough to need the stacked layout. At a width of 300 a card with a
      // button puts the title above and the subtitle with the button below, while a download
      // showing "43%" stays on one row. A text scale of 1.3 stacks a card with a button at any
      // width.
      if (has_button && (k.max_width < 310 || scale > 1.25)) {
        std::vector<WidgetRef> top = {ui::Expanded{.child = title}};
        if (dismiss) top.push_back(dismiss);
        // The card's right padding is narrow for the postpone icon, whose glyph sits inside its
        // target; the action button's edge keeps the left side's distance from the card's edge,
        // clear of a leather card's stitching.
        body = ui::Column{
            .children = {ui::Row{.children = top}, ui::SizedBox{.height = 6},
                         ui::Padding{
                             .padding = {0, 0, 6, 0},
                             .child = ui::Row{.children = {ui::Expanded{.child = subtitle},
                                                           ui::SizedBox{.width = 10}, action}}}},
            .cross_axis_alignment = ui::CrossAxisAlignment::kStretch,
            .main_axis_size = ui::MainAxisSize::kMin};
      } else {
        std::vector<WidgetRef> row = {
            ui::Expanded{.child = ui::Column{.children = {title, subtitle},
                                             .cross_axis_alignment = ui::CrossAxisAlignment::kStart,
                                             .main_axis_size = ui::MainAxisSize::kMin,
                                             .spacing = 3}},
            ui::SizedBox{.width = 10}, action};
        if (dismiss) {
          row.push_back(ui::SizedBox{.width = 2});
          row.push_back(dismiss);
        }
        body = ui::Row{.children = row};
      }
      std::vector<WidgetRef> column = {body};
      if (c.downloading) {
        column.push_back(ui::SizedBox{.height = 10});
        column.push_back(UpdateProgressBar{.value = c.progress});
      }
      // Under a leather card's stitching, 6 inside its edge, the button's edge keeps clear.
      const double below = stitched ? 14 : 10;
      // The right padding of 8 and the 6 added around the stacked layout's lower row make 14, the
      // same as the left padding.
      return GlassCard{.child = ui::Column{.children = column,
                                           .cross_axis_alignment = ui::CrossAxisAlignment::kStretch,
                                           .main_axis_size = ui::MainAxisSize::kMin},
                       .padding = ui::EdgeInsets{14, 10, 8, below},
                       .key = kCompactUpdateCardKey};
    }};
  }
};

}  // namespace

double AppUpdateOverlayScope::PaddingOf(ui::BuildContext& context) {
  // Outside any scope the answer is 0, so callers can add the result without checking.
  const AppUpdateOverlayScope* scope = context.DependOn<AppUpdateOverlayScope>();
  return scope ? scope->bottom_padding : 0;
}

// Returns nothing when no card should show: the update is postponed, there is no info, or the
// stage is idle or checking. Past that guard info is known to be set, and the rest reads it
// freely.
std::optional<UpdateCardContent> UpdateCardContentOf(const AppUpdateController& controller) {
  const AppUpdateStage stage = controller.stage();
  const std::optional<AppUpdateInfo>& info = controller.info();
  if (controller.postponed() || !info || stage == AppUpdateStage::kIdle ||
      stage == AppUpdateStage::kChecking) {
    return std::nullopt;
  }
  const std::string size = info->SizeLabel().value_or("");
  // A missing size label and an empty one both lead to the fallback text.
  auto or_size = [&](const char* fallback) { return size.empty() ? std::string(fallback) : size; };
  UpdateCardContent c;
  switch (stage) {
    case AppUpdateStage::kAvailable:
      c.title = "Доступно обновление";
      c.subtitle = or_size("Готово к установке");
      c.action_label = "Обновить";
      c.action_icon = ui::icons::kDownload;
      break;
    case AppUpdateStage::kDownloading: {
      c.title = "Скачиваем обновление";
      c.subtitle = or_size("Загружаем deb-пакет");
      // Rounded to the nearest whole percent: 0.426 gives "43%", and 0.997 already reads "100%"
      // before the download is over.
      const double percent = std::clamp(controller.progress() * 100, 0.0, 100.0);
      c.status = std::to_string(static_cast<int>(std::lround(percent))) + "%";
      c.downloading = true;
      // The bar takes the unrounded share. At exactly 0 the text reads "0%" while the bar sweeps.
      c.progress = std::clamp(controller.progress(), 0.0, 1.0);
      break;
    }
    case AppUpdateStage::kDownloaded:
      c.title = "Обновление готово";
      c.subtitle = or_size("Готово к установке");
      c.action_label = "Установить";
      c.action_icon = ui::icons::kInstallDesktop;
      break;
    case AppUpdateStage::kInstalling:
      c.title = "Откройте установщик";
      c.subtitle = "Подтвердите установку в Linux";
      c.status = "Ожидаем";
      break;
    case AppUpdateStage::kError:
      c.title = "Не удалось обновиться";
      c.subtitle = controller.detail().value_or("Попробуйте ещё раз");
      c.action_label = "Повторить";
      c.action_icon = ui::icons::kDownload;
      break;
    // Both stages have already returned above; they are listed so that the switch names every
    // stage.
    case AppUpdateStage::kIdle:
    case AppUpdateStage::kChecking:
      break;
  }
  // Appended after the switch, so every title ends with the version.
  c.title += " " + info->version_name;
  // A mandatory update can't be put off at any stage, and an optional one can't while it is
  // downloading or installing.
  c.dismissible = !info->mandatory && !Busy(stage);
  return c;
}

// Bottom view insets above 0 mean that something such as an on-screen keyboard covers the lower
// edge, and the banner gives way to it.
bool AppUpdateBannerVisible(const AppUpdateController& controller, ui::BuildContext& context) {
  return UpdateCardContentOf(controller).has_value() &&
         ui::MediaQuery::Of(context).view_insets.bottom <= 0;
}

WidgetRef GlobalAppUpdateHost::Build(ui::BuildContext&) const {
  // The builder runs again on later notifications, so it captures copies of the fields rather than
  // this widget.
  AppUpdateController* ctl = controller;
  const WidgetRef content = child;
  const double inset = bottom_inset;
  const double lift = bottom_lift;
  return NotifierBuilder{
      .notifier = ctl,
      .builder = [ctl, content, inset, lift](ui::BuildContext& context) -> WidgetRef {
        const ui::MediaData& media = ui::MediaQuery::Of(context);
        const bool visible = ctl && AppUpdateBannerVisible(*ctl, context);
        // Publishes the room the content should leave for the banner, growing with the text size:
        // 120 at a scale of 1, 150 at 1.25, and 0 when no banner shows.
        std::vector<WidgetRef> layers = {ui::Positioned::Fill(AppUpdateOverlayScope{
            .bottom_padding = visible ? 120 * media.text_scale : 0, .child = content})};
        // Tests only the insets, not whether there is content. The banner stays mounted when its
        // card goes away and can fade it out.
        if (ctl && media.view_insets.bottom <= 0) {
          const double safe = media.padding.bottom;
          // Above a bottom inset the gap is the larger of safe area and lift, plus 8: an inset of
          // 64, a safe area of 20 and a lift of 10 give 92. Without an inset the lift is ignored
          // and the banner keeps at least 12 from the edge.
          const double bottom = inset > 0 ? inset + std::max(safe, lift) + 8 : std::max(safe, 12.0);
          layers.push_back(ui::Positioned{.child = AppUpdateBanner{.controller = ctl},
                                          .left = 16 + media.padding.left,
                                          .right = 16 + media.padding.right,
                                          .bottom = bottom});
        }
        return ui::Stack{.children = layers, .fit = ui::StackFit::kExpand};
      }};
}

WidgetRef AppUpdateBanner::Build(ui::BuildContext&) const {
  AppUpdateController* ctl = controller;
  return NotifierBuilder{
      .notifier = ctl, .builder = [ctl](ui::BuildContext&) -> WidgetRef {
        const std::optional<UpdateCardContent> content =
            ctl ? UpdateCardContentOf(*ctl) : std::nullopt;
        // An empty box with a key of its own, so the card's first appearance and its removal
        // cross-fade too.
        WidgetRef shown = ui::SizedBox{.width = 0, .height = 0, .key = "update-none"};
        if (content) {
          // Keyed by the stage, so that every change of stage cross-fades.
          shown = ui::Padding{.child = CompactUpdateCard{.content = *content, .controller = ctl},
                              .key = StageKey(ctl->stage())};
        }
        // Progress updates within a download keep the same key, so they change the card in place
        // without a fade.
        return ui::AnimatedSwitcher{.child = shown,
                                    .duration = kCrossFade,
                                    .switch_in_curve = ui::curves::kEaseOutCubic,
                                    .switch_out_curve = ui::curves::kEaseInCubic};
      }};
}

// Needs a controller that isn't null, as the builder reads it unchecked. It looks at neither
// postponement nor info, so the check stays on offer after the banner is dismissed.
WidgetRef ProfileUpdateCard::Build(ui::BuildContext&) const {
  AppUpdateController* ctl = controller;
  return NotifierBuilder{
      .notifier = ctl, .builder = [ctl](ui::BuildContext& context) -> WidgetRef {
        const AppPalette p = PaletteOf(context);
        // Only a check changes the label and shows the button as busy. Its tap is also removed
        // while downloading or installing, when the label stays as usual.
        const bool checking = ctl->stage() == AppUpdateStage::kChecking;
        std::vector<WidgetRef> column = {
            ui::Text{.text = ctl->CurrentVersionLabel(), .style = ControlText(14, 900, p.ink)},
            ui::SizedBox{.height = 10},
            ShellButton{.label = checking ? "Проверяем…" : "Проверить обновления",
                        .icon = ui::icons::kSystemUpdate,
                        .busy = checking,
                        .on_tap = Busy(ctl->stage()) ? nullptr : std::function<void()>([ctl] {
                          // Starts the check without waiting for it; the outcome shows when the
                          // controller notifies and this card rebuilds.
                          ui::Spawn(ctl->CheckForUpdates(/*force=*/true));
                        }),
                        .style = ShellButtonStyle::kOutlined,
                        .height = 48,
                        .key = kProfileUpdateCheckKey}};
        // The message line and the gap above it are added together, so without a message the card
        // ends at the button.
        if (ctl->message()) {
          column.push_back(ui::SizedBox{.height = 8});
          column.push_back(
              ui::Text{.text = *ctl->message(), .style = ControlText(12, 700, p.muted, 1.3)});
        }
        return GlassCard{
            .child = ui::Column{.children = column,
                                .cross_axis_alignment = ui::CrossAxisAlignment::kStretch,
                                .main_axis_size = ui::MainAxisSize::kMin},
            .padding = ui::EdgeInsets::All(14)};
      }};
}

}  // namespace lumitrove::app
