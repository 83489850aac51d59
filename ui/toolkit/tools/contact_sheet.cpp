/*
 * Groups picture paths by side and state, and gives each state a sheet with one cell per theme of
 * its side. PlanSheets first ranks themes and states by where the order list names them, then
 * files the pictures into nested maps, and last builds the sheets from those maps and sorts them
 * by side and rank.
 */
#include "ui/toolkit/tools/contact_sheet.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace lumitrove::ui::sheets {
namespace {

struct StatePath {
  std::string side, theme, state;
};

// <side>/<theme>/<state>, the state itself possibly with further parts.
bool SplitState(std::string_view path, StatePath& out) {
  // Just the first two slashes divide the path: home/ocean/lists/long gives home, ocean and
  // lists/long. An empty side, theme or state is refused, and `out` then stays as it was.
  const size_t first = path.find('/');
  if (first == std::string_view::npos || first == 0) return false;
  const size_t second = path.find('/', first + 1);
  if (second == std::string_view::npos || second == first + 1 || second + 1 == path.size()) {
    return false;
  }
  out = {std::string(path.substr(0, first)),
         std::string(path.substr(first + 1, second - first - 1)),
         std::string(path.substr(second + 1))};
  return true;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Ranks names by where they first appear; names never seen sort after all of them, by name.
class FirstSeen {
 public:
  // emplace ignores a name that already has a rank, so repeats change nothing and the ranks run 0,
  // 1, 2 without gaps.
  void See(const std::string& name) { rank_.emplace(name, rank_.size()); }
  bool Before(const std::string& a, const std::string& b) const {
    const auto ra = Rank(a), rb = Rank(b);
    return ra != rb ? ra < rb : a < b;
  }

 private:
  // An unseen name gets one more than the last rank, so two unseen names tie and Before falls back
  // to comparing them by name.
  size_t Rank(const std::string& name) const {
    const auto it = rank_.find(name);
    return it == rank_.end() ? rank_.size() : it->second;
  }
  std::map<std::string, size_t> rank_;
};

}  // namespace

std::vector<std::string> Sheet::MissingThemes() const {
  std::vector<std::string> missing;
  for (const SheetCell& cell : cells) {
    if (cell.picture.empty()) missing.push_back(cell.theme);
  }
  return missing;
}

std::vector<Sheet> PlanSheets(const std::vector<std::string>& pictures,
                              const std::vector<std::string>& order) {
  FirstSeen theme_order, state_order;
  for (const std::string& line : order) {
    StatePath p;
    if (!SplitState(line, p)) continue;
    theme_order.See(p.theme);
    // States are ranked together with their side, themes across all sides.
    state_order.See(p.side + '/' + p.state);
  }

  struct Side {
    std::set<std::string> themes;
    std::map<std::string, std::map<std::string, std::string>> states;  // state -> theme -> picture
  };
  std::map<std::string, Side> sides;
  for (const std::string& picture : pictures) {
    if (!EndsWith(picture, ".png") || EndsWith(picture, ".under.png") ||
        EndsWith(picture, ".marked.png")) {
      continue;
    }
    StatePath p;
    if (!SplitState(std::string_view(picture).substr(0, picture.size() - 4), p)) continue;
    Side& side = sides[p.side];
    side.themes.insert(p.theme);
    side.states[p.state][p.theme] = picture;
  }

  std::vector<Sheet> sheets;
  for (const auto& [side_name, side] : sides) {
    std::vector<std::string> themes(side.themes.begin(), side.themes.end());
    std::sort(themes.begin(), themes.end(),
              [&](const std::string& a, const std::string& b) { return theme_order.Before(a, b); });
    for (const auto& [state, by_theme] : side.states) {
      Sheet sheet{.side = side_name, .state = state, .cells = {}};
      for (const std::string& theme : themes) {
        // A theme without this state still gets a cell, so a given column index means the same
        // theme on each sheet of the side.
        const auto it = by_theme.find(theme);
        sheet.cells.push_back({theme, it == by_theme.end() ? std::string() : it->second});
      }
      sheets.push_back(std::move(sheet));
    }
  }
  std::stable_sort(sheets.begin(), sheets.end(), [&](const Sheet& a, const Sheet& b) {
    if (a.side != b.side) return a.side < b.side;
    return state_order.Before(a.side + '/' + a.state, b.side + '/' + b.state);
  });
  return sheets;
}

}  // namespace lumitrove::ui::sheets
