#pragma once

// Which pictures a contact sheet shows: the renderer draws each state of a side once per theme,
// as <side>/<theme>/<state>.png, and a sheet puts one state's pictures in every theme of its
// side side by side, so that a person compares the themes at a glance.

#include <string>
#include <vector>

namespace lumitrove::ui::sheets {

struct SheetCell {
  std::string theme;
  // Below the screens directory; empty where this theme lacks the state.
  std::string picture;
};

struct Sheet {
  std::string side;
  std::string state;
  // One cell for each theme any state of the side is drawn in, in theme order.
  std::vector<SheetCell> cells;

  std::vector<std::string> MissingThemes() const;
};

// `pictures` are PNG paths below the screens directory; the contrast check's companions
// (.under.png, .marked.png) and pictures outside a theme's directory are left out. `order` is
// the renderer's list of states (<side>/<theme>/<state>): themes and states come in the order
// they first appear there, those it does not name after them by name.
std::vector<Sheet> PlanSheets(const std::vector<std::string>& pictures,
                              const std::vector<std::string>& order);

}  // namespace lumitrove::ui::sheets
