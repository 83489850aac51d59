#pragma once

// The buttons of the pages the shell shows (import, profile, settings, site exceptions and the
// update card): a filled one for the page's main action, an outlined one for the others, and an
// outlined one in red for an action that throws the user's data away. Without an action they are
// inactive and drawn faded.

#include <functional>
#include <optional>
#include <string>

#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

enum class ShellButtonStyle { kFilled, kOutlined, kDestructive };

struct ShellButton {
  std::string label;
  // A second, smaller line under the label.
  std::optional<std::string> caption{};
  std::optional<ui::IconData> icon{};
  // A small spinner in place of the icon.
  bool busy = false;
  // Null: inactive.
  std::function<void()> on_tap{};
  ShellButtonStyle style = ShellButtonStyle::kFilled;
  double height = 52;
  double radius = 18;
  // Only as wide as its content (at least 100), for buttons that sit in a row.
  bool compact = false;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// The title line of a page the shell pushes: a back button that leaves the page and the title.
struct PageTitleBar {
  std::string title;
  ui::Key back_key{};
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

}  // namespace lumitrove::app
