/*
 * Shows a failed connection's report in a modal sheet and copies it on request.
 * ShowConnectionDiagnostics opens the sheet and turns its closing into a future, while Build draws
 * the report, the buttons and the failure line from the copy state. A tap on the copy button
 * spawns Copy, which waits for the clipboard, hands the outcome to the copy state and asks for a
 * rebuild if the sheet is still mounted. The user can close the sheet during that wait, so the
 * coroutine shares ownership of the state object.
 */
#include "app/screens/home/diagnostics_sheet.h"

#include "app/design/app_theme_scope.h"
#include "app/design/material_surfaces.h"
#include "app/design/shared_controls.h"
#include "ui/async/spawn.h"
#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/progress.h"
#include "ui/toolkit/widgets/scroll.h"

namespace lumitrove::app {
namespace {

using ui::WidgetRef;

// The content and box are built once and captured by value, since the builder runs after this call
// has returned. The button is at least 44 by 44 and grows with its label.
WidgetRef SheetButton(const AppPalette& p, ui::IconData icon, std::string label,
                      std::function<void()> on_tap, ui::Key key) {
  ui::DecorationRef box;
  if (p.tactile) {
    box = Surface(*p.tactile, 14, CrystalSurfaceRole::kPill);
  } else {
    box = FlatBox(p.chip, p.line, 14);
  }
  const WidgetRef content = ui::Row{
      .children = {ui::Icon{.icon = icon, .size = 18, .color = p.ink}, ui::SizedBox{.width = 8},
                   ui::Text{.text = std::move(label), .style = ControlText(14, 800, p.ink)}},
      .main_axis_alignment = ui::MainAxisAlignment::kCenter,
      .main_axis_size = ui::MainAxisSize::kMin};
  return ui::Pressable{
      .on_tap = std::move(on_tap),
      .builder = [=](ui::BuildContext&, const ui::PressState& state) -> WidgetRef {
        return ui::Opacity{
            .opacity = state.pressed ? 0.8 : 1,
            .child = ui::Container{
                .child = content,
                .constraints = ui::BoxConstraints{44, ui::kInfinity, 44, ui::kInfinity},
                .padding = ui::EdgeInsets::Symmetric(14, 0),
                .decoration = box}};
      },
      .key = std::move(key)};
}

}  // namespace

// Setting the clipboard gives no result to look at here, so success is judged by reading it back:
// no text, or a different text, completes the future with false.
ui::Future<bool> CopyToClipboard(ui::TreeHost& host, std::string text) {
  ui::Completer<bool> read_back;
  host.platform().SetClipboardText(text);
  host.platform().GetClipboardText([read_back, text](std::optional<std::string> held) mutable {
    if (!read_back.is_completed()) read_back.Complete(held && *held == text);
  });
  return read_back.future();
}

ui::Future<void> ShowConnectionDiagnostics(ui::BuildContext& context,
                                           std::optional<ConnectionDiagnostics> diagnostics) {
  ui::Completer<void> closed;
  // The close button pops this navigator through on_close, so the sheet itself need not know how
  // it was opened.
  ui::NavigatorState* navigator = &ui::Navigator::Of(context);
  ui::BottomSheetOptions options;
  // The sheet draws its own surface and keeps to 86 % of the screen.
  options.max_height_fraction = 0.86;
  options.background = ui::Color(0);
  options.bottom_inset = ui::MediaQuery::Of(context).padding.bottom;
  ui::ShowModalBottomSheet(
      context,
      [diagnostics, navigator](ui::BuildContext&) -> WidgetRef {
        return ConnectionDiagnosticsSheet{.diagnostics = diagnostics,
                                          .on_close = [navigator] { navigator->Pop(); }};
      },
      [closed](std::any) mutable {
        // The route's result is dropped; the caller learns only that the sheet has closed.
        if (!closed.is_completed()) closed.Complete();
      },
      options);
  return closed.future();
}

// Static, with `self` as a by-value parameter, so that the coroutine frame owns the state across
// the await even if the tree lets go of it.
ui::Future<void> ConnectionDiagnosticsSheetState::Copy(
    std::shared_ptr<ConnectionDiagnosticsSheetState> self) {
  bool copied = false;
  // An exception from the report, the given copy function or its future leaves `copied` false and
  // so counts as a failed copy.
  try {
    const std::string text = self->report();
    if (self->widget().copy_text) {
      copied = co_await self->widget().copy_text(text);
    } else {
      copied = co_await CopyToClipboard(*self->context().host(), text);
    }
  } catch (...) {
  }
  // Asked only after the await, because the sheet may have closed during it; SetState is for a
  // mounted state only.
  const bool open = self->mounted();
  self->copy_.CopyFinished(copied, open);
  if (open) self->SetState();
}

// The height limit leaves out the bottom padding, which the outermost Padding adds again: on a
// screen 800 high with a padding of 20, the box gets 688 − 20 = 668 and the whole sheet stays
// within 688.
WidgetRef ConnectionDiagnosticsSheetState::Build(ui::BuildContext& context) {
  const AppPalette p = PaletteOf(context);
  const ui::MediaData media = ui::MediaQuery::Of(context);
  // Without a known screen the sheet takes the room its text needs.
  const double max_height =
      media.size.height > 0 ? 0.86 * media.size.height - media.padding.bottom : ui::kInfinity;

  // Only the report is flexible and scrolls, so a long one leaves the title and the buttons in
  // view.
  std::vector<WidgetRef> column = {
      // The sheet's title, which names it to assistive technology.
      ui::Semantics{
          .child = ui::Text{.text = "Сведения о подключении", .style = ControlText(19, 900, p.ink)},
          .header = true},
      ui::SizedBox{.height = 12},
      ui::Flexible{.child = ui::SingleChildScrollView{
                       .child = ui::Text{.text = report(),
                                         .style = ControlText(13.5, 600, p.ink, 1.4),
                                         .key = kDiagnosticsTextKey}}}};
  if (copy_.CopyFailed()) {
    column.push_back(ui::SizedBox{.height = 10});
    column.push_back(
        ui::Text{.text = kDiagnosticsCopyFailed, .style = ControlText(13, 700, p.muted)});
  }
  column.push_back(ui::SizedBox{.height = 14});
  // When both buttons do not fit side by side, the second moves to a new line, still at the right
  // edge.
  column.push_back(ui::Align{
      .alignment = ui::Alignment::CenterRight(),
      .child =
          ui::Wrap{.children = {SheetButton(
                                    p, copy_.copied() ? ui::icons::kCheck : ui::icons::kContentCopy,
                                    copy_.ButtonLabel(),
                                    [this] {
                                      // KeepAlive gives the coroutine a shared pointer; the
                                      // captured `this` alone would not hold the state while the
                                      // copy is pending.
                                      ui::Spawn(Copy(KeepAlive<ConnectionDiagnosticsSheetState>()));
                                    },
                                    kDiagnosticsCopyKey),
                                SheetButton(
                                    p, ui::icons::kClose, "Закрыть",
                                    [this] {
                                      if (widget().on_close) widget().on_close();
                                    },
                                    kDiagnosticsCloseKey)},
                   .spacing = 8,
                   .run_spacing = 8,
                   .alignment = ui::WrapAlignment::kEnd}});

  ui::DecorationRef box;
  if (p.tactile) {
    // The crystal panel is a quilted cushion whose studs would sit among the report's lines; a
    // smooth crystal sheet keeps them legible.
    const bool crystal = p.tactile->material() == TactileMaterial::kCrystal;
    box = Surface(*p.tactile, 22, crystal ? CrystalSurfaceRole::kTile : CrystalSurfaceRole::kPanel);
  } else {
    ui::BoxDecoration d;
    // Opaque: the sheet lies over the screen.
    d.color = p.surface_raised.Over(p.background.WithAlpha(255));
    d.border = ui::Border::All(p.line, 1);
    d.border_radius = ui::BorderRadius::Vertical(22, 0);
    d.shadows = AppShadows::Deep(p);
    box = d;
  }
  return ui::Padding{
      .padding = {0, 0, 0, media.padding.bottom},
      .child = ui::ConstrainedBox{
          .constraints = ui::BoxConstraints{0, ui::kInfinity, 0, max_height},
          .child = ui::Container{
              .child = ui::Column{.children = column,
                                  .cross_axis_alignment = ui::CrossAxisAlignment::kStretch,
                                  .main_axis_size = ui::MainAxisSize::kMin},
              .padding = ui::EdgeInsets::All(16),
              .decoration = box}}};
}

}  // namespace lumitrove::app
