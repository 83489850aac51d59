/*
 * Pumps small widget trees through a tester and checks which states survive a rebuild, which are
 * replaced, and who gets rebuilt. Counter states append their lifecycle calls to one shared log,
 * which the fixture clears before each test, so a comparison with it pins both the calls and their
 * order. A change to a state shows in the tree after the next pump. The scope tests count builds
 * of a reader instead, since a needless rebuild would leave the shown text the same.
 */
#include "ui/toolkit/tree/framework.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::ui {
namespace {

using testing::ByKey;
using testing::ByText;
using testing::WidgetTester;

// One log for all counters, so the relative order of calls on different states can be compared
// too.
std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

// Counter names this type in its StateType alias while the class itself derives from
// State<Counter>, so one of them has to be declared ahead.
class CounterState;
// A stateful widget that logs its lifecycle and shows "<label>:<count>".
struct Counter {
  std::string label{};
  Key key{};
  using StateType = CounterState;
};

class CounterState : public State<Counter> {
 public:
  void InitState() override { Log().push_back("init " + widget().label); }
  // By this time widget() already returns the new configuration; the previous one is reachable
  // through `old` alone.
  void DidUpdateWidget(const Counter& old) override {
    Log().push_back("update " + old.label + "->" + widget().label);
  }
  void Dispose() override { Log().push_back("dispose " + widget().label); }
  WidgetRef Build(BuildContext&) override {
    ++builds;
    return Text{.text = widget().label + ":" + std::to_string(count)};
  }
  // The change is made inside the SetState callback, so a state that is no longer mounted skips it
  // and `count` stays as it was.
  void Increment() {
    SetState([this] { ++count; });
  }
  int count = 0;
  int builds = 0;
};

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override { Log().clear(); }
  WidgetTester tester_{{200, 200}};
};

TEST_F(FrameworkTest, StateLivesFromInitToDisposeAndRebuildsOnSetState) {
  tester_.PumpWidget(Column{.children = {Counter{.label = "a", .key = "k"}}});
  auto& state = tester_.StateOf<CounterState>(ByKey("k"));
  EXPECT_TRUE(state.mounted());
  state.Increment();
  EXPECT_TRUE(tester_.host().frame_requested());
  tester_.Pump();
  EXPECT_TRUE(tester_.Exists(ByText("a:1")));

  // Same type and key as before, so the element is updated in place: the label becomes "b" while
  // the count of 1 stays.
  tester_.PumpWidget(Column{.children = {Counter{.label = "b", .key = "k"}}});
  EXPECT_TRUE(tester_.Exists(ByText("b:1")));  // same state, new configuration

  // The dispose entry reads "b", because the state still holds its last configuration while it is
  // being disposed.
  tester_.PumpWidget(Column{.children = {}});
  EXPECT_EQ(Log(), (std::vector<std::string>{"init a", "update a->b", "dispose b"}));
}

TEST_F(FrameworkTest, AStateKeptAliveAfterDisposalIsUnmountedAndIgnoresSetState) {
  tester_.PumpWidget(Column{.children = {Counter{.label = "a", .key = "k"}}});
  // Shared ownership keeps the object valid after its element goes, so the checks below do not
  // read a dead state.
  std::shared_ptr<CounterState> kept =
      tester_.StateOf<CounterState>(ByKey("k")).KeepAlive<CounterState>();
  tester_.PumpWidget(Column{.children = {}});
  EXPECT_FALSE(kept->mounted());
  kept->Increment();
  EXPECT_EQ(kept->count, 0);
  EXPECT_FALSE(tester_.host().frame_requested());
}

TEST_F(FrameworkTest, KeyedChildrenKeepTheirStateWhenReordered) {
  tester_.PumpWidget(
      Column{.children = {Counter{.label = "x", .key = "x"}, Counter{.label = "y", .key = "y"}}});
  // Gives the two counters different counts before the swap. Matching by position instead of key
  // would show "y:0" and "x:1" afterwards.
  tester_.StateOf<CounterState>(ByKey("y")).Increment();
  tester_.Pump();
  tester_.PumpWidget(
      Column{.children = {Counter{.label = "y", .key = "y"}, Counter{.label = "x", .key = "x"}}});
  EXPECT_TRUE(tester_.Exists(ByText("y:1")));
  EXPECT_TRUE(tester_.Exists(ByText("x:0")));
  EXPECT_LT(tester_.RectOf(ByText("y:1")).top, tester_.RectOf(ByText("x:0")).top);
  // Updates follow the new child order, y before x, and no further init or dispose appears.
  EXPECT_EQ(Log(), (std::vector<std::string>{"init x", "init y", "update y->y", "update x->x"}));
}

TEST_F(FrameworkTest, AChangedRootKeyReplacesTheScreenAndItsState) {
  tester_.PumpWidget(Counter{.label = "startup", .key = "startup"});
  tester_.StateOf<CounterState>(ByKey("startup")).Increment();
  tester_.Pump();
  tester_.PumpWidget(Counter{.label = "import", .key = "import"});
  EXPECT_TRUE(tester_.Exists(ByText("import:0")));
  // The old screen is disposed before the new state is initialised, so the two never overlap.
  EXPECT_EQ(Log(), (std::vector<std::string>{"init startup", "dispose startup", "init import"}));
}

TEST_F(FrameworkTest, GlobalKeyReachesTheCurrentState) {
  const Key key = Key::Global();
  tester_.PumpWidget(Center{.child = Counter{.label = "g", .key = key}});
  ASSERT_NE(key.element(), nullptr);
  // The static cast relies on Counter being stateful; the dynamic cast then yields null if the
  // state is of another type.
  auto* state = dynamic_cast<CounterState*>(static_cast<StatefulElement*>(key.element())->state());
  ASSERT_NE(state, nullptr);
  state->Increment();
  tester_.Pump();
  EXPECT_TRUE(tester_.Exists(ByText("g:1")));
  tester_.PumpWidget(Center{});
  // The test's copy of the key shares its slot with the widget's copy, so it sees the element
  // being cleared.
  EXPECT_EQ(key.element(), nullptr);
}

// A scope carrying a number; readers rebuild when it changes.
struct NumberScope {
  int value = 0;
  WidgetRef child{};
  bool UpdateShouldNotify(const NumberScope& old) const { return old.value != value; }
};

int reader_builds = 0;
struct NumberReader {
  WidgetRef Build(BuildContext& context) const {
    ++reader_builds;
    const NumberScope* scope = context.DependOn<NumberScope>();
    // -1 stands for "no scope found", which the last test expects as "n=-1".
    return Text{.text = "n=" + std::to_string(scope ? scope->value : -1)};
  }
};

class ScopeHolderState;
struct ScopeHolder {
  using StateType = ScopeHolderState;
};
class ScopeHolderState : public State<ScopeHolder> {
 public:
  WidgetRef Build(BuildContext&) override {
    // The reader is the same description every time, so only the scope can make it rebuild.
    return NumberScope{.value = value, .child = reader};
  }
  int value = 1;
  WidgetRef reader = NumberReader{};
};

TEST_F(FrameworkTest, InheritedScopeRebuildsItsReadersOnlyWhenItNotifies) {
  // The counter outlives a single test and other readers raise it as well, so it starts from zero
  // here.
  reader_builds = 0;
  tester_.PumpWidget(ScopeHolder{});
  EXPECT_TRUE(tester_.Exists(ByText("n=1")));
  auto& holder = tester_.StateOf<ScopeHolderState>(testing::ByType<ScopeHolder>());
  holder.SetState();  // same value: the scope does not notify
  tester_.Pump();
  EXPECT_EQ(reader_builds, 1);
  holder.SetState([&] { holder.value = 2; });
  tester_.Pump();
  EXPECT_TRUE(tester_.Exists(ByText("n=2")));
  EXPECT_EQ(reader_builds, 2);
}

TEST_F(FrameworkTest, ReaderWithoutAScopeGetsNothing) {
  tester_.PumpWidget(NumberReader{});
  EXPECT_TRUE(tester_.Exists(ByText("n=-1")));
}

}  // namespace
}  // namespace lumitrove::ui
