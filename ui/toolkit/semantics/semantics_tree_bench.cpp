// What assistive technology costs a window, side by side with the frame it follows: a list of
// rows (a tooltip over a button with a title and a subtitle, about three nodes a row) laid
// out, its semantics tree built, and the accessibles brought up to date after one row's text
// changed. The accessibles need a display (GTK); without one that part is skipped.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/semantics/accessible_tree.h"
#include "ui/toolkit/semantics/semantics_tree.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/listenable.h"
#include "ui/toolkit/tree/tree_host.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/scroll.h"

namespace lumitrove::ui {
namespace {

// Rows whose first title follows `generation`, so that each round changes one text.
WidgetRef Rows(int count, ValueNotifier<int>& generation) {
  return ListenableBuilder{
      .listenable = &generation, .builder = [count, &generation](BuildContext&) -> WidgetRef {
        std::vector<WidgetRef> rows;
        for (int i = 0; i < count; ++i) {
          const std::string title = "Локация " + std::to_string(i) +
                                    (i == 0 ? "/" + std::to_string(generation.value()) : "");
          rows.push_back(
              Tooltip{.message = "Выбрать " + title,
                      .child = Pressable{
                          .on_tap = [] {},
                          .builder = [title](BuildContext&, const PressState&) -> WidgetRef {
                            return Column{.children = {Text{.text = title}, Text{.text = "12 мс"}}};
                          }}});
        }
        return ListView{.children = std::move(rows)};
      }};
}

struct Scene {
  explicit Scene(int rows) {
    host.SetViewport({520, 860}, 1);
    host.SetRoot(Rows(rows, generation));
    host.BuildAndLayout();
  }
  void Change() {
    generation.set_value(generation.value() + 1);
    host.BuildAndLayout();
  }
  ValueNotifier<int> generation{0};
  TreeHost host;
};

void BM_BuildAndLayoutAfterAChange(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  for (auto _ : state) scene.Change();
}
BENCHMARK(BM_BuildAndLayoutAfterAChange)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

void BM_BuildSemanticsTree(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  size_t nodes = 0;
  for (auto _ : state) {
    auto tree = BuildSemanticsTree(*scene.host.root_element());
    nodes = tree.empty() ? 0 : tree.front().children.size();
    benchmark::DoNotOptimize(tree);
  }
  state.counters["rows"] = static_cast<double>(nodes);
}
BENCHMARK(BM_BuildSemanticsTree)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

void BM_AccessiblesUpdatedAfterAChange(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display for GTK");
    return;
  }
  Scene scene(static_cast<int>(state.range(0)));
  GtkWidget* area = g_object_ref_sink(NewAccessibleDrawingArea());
  {
    AccessibleTree tree(area, scene.host);
    // Asked for, as an assistive technology asks: the tree is built from here on.
    gtk_widget_get_accessible(area);
    for (auto _ : state) {
      state.PauseTiming();
      scene.Change();
      state.ResumeTiming();
      tree.Update();
    }
  }
  g_object_unref(area);
}
BENCHMARK(BM_AccessiblesUpdatedAfterAChange)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumitrove::ui
BENCHMARK_MAIN();
