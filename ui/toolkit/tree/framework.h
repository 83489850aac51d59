#pragma once

// The two upper layers of the toolkit: immutable widget descriptions and the long-lived
// elements that hold state and own the render objects.
//
// A widget is a plain aggregate ("props") that converts to a WidgetRef. What the aggregate
// declares decides its kind:
//   WidgetRef Build(BuildContext&) const                 a stateless widget
//   using StateType = S;  (S derives from State<P>)       a stateful widget
//   bool UpdateShouldNotify(const P& old) const; child   an inherited scope
//   void ApplyParentData(ParentData&) const; child       data for the parent's layout
//   using RenderType = R; UpdateRenderObject (+ child or children)
//                                                        a widget with its own render object
//     (a default-made R configured by UpdateRenderObject, unless it declares CreateRenderObject)
// A member `Key key` names it among its siblings.

#include <concepts>
#include <functional>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "ui/toolkit/painting/geometry.h"
#include "ui/toolkit/tree/key.h"
#include "ui/toolkit/tree/render_object.h"

namespace lumitrove::ui {

class Element;
class StateBase;
class TreeHost;
class WidgetRef;
using BuildContext = Element;

class Widget {
 public:
  enum class Kind { kStateless, kStateful, kInherited, kParentData, kRender, kLayoutBuilder };
  virtual ~Widget() = default;
  virtual Kind kind() const = 0;
  virtual std::type_index type() const = 0;
  virtual const Key& key() const = 0;

  virtual WidgetRef Build(BuildContext& context) const;
  virtual std::unique_ptr<StateBase> CreateState() const;
  virtual bool UpdateShouldNotify(const Widget& old) const;
  virtual void ApplyParentData(ParentData& data) const;
  virtual std::unique_ptr<RenderObject> CreateRenderObject(BuildContext& context) const;
  virtual void UpdateRenderObject(BuildContext& context, RenderObject& render) const;
  virtual WidgetRef BuildForConstraints(BuildContext& context,
                                        const BoxConstraints& constraints) const;
  // The child descriptions of single- and multi-child kinds.
  virtual const WidgetRef* child() const { return nullptr; }
  virtual const std::vector<WidgetRef>* children() const { return nullptr; }
};

template <typename P>
concept StatelessProps = requires(const P& p, BuildContext& c) {
  { p.Build(c) } -> std::convertible_to<WidgetRef>;
};
template <typename P>
concept StatefulProps = requires {
  typename P::StateType;
};
template <typename P>
concept InheritedProps = requires(const P& p) {
  { p.UpdateShouldNotify(p) } -> std::convertible_to<bool>;
  p.child;
};
template <typename P>
concept ParentDataProps = requires(const P& p, ParentData& d) {
  p.ApplyParentData(d);
  p.child;
};
template <typename P>
concept RenderProps = requires {
  typename P::RenderType;
};
template <typename P>
concept LayoutBuilderProps = requires(const P& p, BuildContext& c, const BoxConstraints& k) {
  { p.builder(c, k) } -> std::convertible_to<WidgetRef>;
};
template <typename P>
concept WidgetProps = StatelessProps<P> || StatefulProps<P> || InheritedProps<P> ||
    ParentDataProps<P> || RenderProps<P> || LayoutBuilderProps<P>;

template <typename P>
class PropsWidget;

// What an element asks of the tree that holds it; the tree host implements it.
class BuildScheduler {
 public:
  // Rebuilds the element before the next frame.
  virtual void ScheduleBuild(Element* element) = 0;
  // Builds what a layout builder's new children marked dirty, within the layout pass.
  virtual void FlushBuildsDuringLayout() = 0;
  // The element leaves the tree: no rebuild of it may run any more.
  virtual void Forget(Element* element) = 0;

 protected:
  ~BuildScheduler() = default;
};

// A shared, immutable widget description; null means "no widget".
class WidgetRef {
 public:
  WidgetRef() = default;
  WidgetRef(std::nullptr_t) {}  // NOLINT: implicit
  explicit WidgetRef(std::shared_ptr<const Widget> widget) : widget_(std::move(widget)) {}
  template <typename P>
  requires WidgetProps<P> WidgetRef(
      P props)  // NOLINT: implicit, so that trees read as nested aggregates
      : widget_(std::make_shared<PropsWidget<P>>(std::move(props))) {}

  explicit operator bool() const { return widget_ != nullptr; }
  const Widget* get() const { return widget_.get(); }
  const Widget* operator->() const { return widget_.get(); }
  // The props when this is a widget of type P, else null.
  template <typename P>
  const P* As() const;

  friend bool operator==(const WidgetRef& a, const WidgetRef& b) { return a.widget_ == b.widget_; }

 private:
  std::shared_ptr<const Widget> widget_{};
};

inline const Key& NoKey() {
  static const Key kNone{};
  return kNone;
}

template <typename P>
class PropsWidget final : public Widget {
 public:
  explicit PropsWidget(P p) : props(std::move(p)) {}

  Kind kind() const override {
    if constexpr (StatefulProps<P>)
      return Kind::kStateful;
    else if constexpr (StatelessProps<P>)
      return Kind::kStateless;
    else if constexpr (InheritedProps<P>)
      return Kind::kInherited;
    else if constexpr (ParentDataProps<P>)
      return Kind::kParentData;
    else if constexpr (LayoutBuilderProps<P>)
      return Kind::kLayoutBuilder;
    else
      return Kind::kRender;
  }
  std::type_index type() const override { return typeid(P); }
  const Key& key() const override {
    if constexpr (requires { props.key; }) {
      return props.key;
    } else {
      return NoKey();
    }
  }
  WidgetRef Build(BuildContext& context) const override;
  std::unique_ptr<StateBase> CreateState() const override;
  bool UpdateShouldNotify(const Widget& old) const override {
    if constexpr (InheritedProps<P>) {
      return props.UpdateShouldNotify(static_cast<const PropsWidget&>(old).props);
    } else {
      return Widget::UpdateShouldNotify(old);
    }
  }
  void ApplyParentData(ParentData& data) const override {
    if constexpr (ParentDataProps<P>) props.ApplyParentData(data);
  }
  std::unique_ptr<RenderObject> CreateRenderObject(BuildContext& context) const override {
    if constexpr (requires { props.CreateRenderObject(context); }) {
      return props.CreateRenderObject(context);
    } else if constexpr (RenderProps<P>) {
      auto render = std::make_unique<typename P::RenderType>();
      props.UpdateRenderObject(context, *render);
      return render;
    } else {
      return Widget::CreateRenderObject(context);
    }
  }
  void UpdateRenderObject(BuildContext& context, RenderObject& render) const override {
    if constexpr (RenderProps<P>) {
      props.UpdateRenderObject(context, static_cast<typename P::RenderType&>(render));
    }
  }
  WidgetRef BuildForConstraints(BuildContext& context,
                                const BoxConstraints& constraints) const override;
  const WidgetRef* child() const override {
    if constexpr (requires {
                    { props.child } -> std::convertible_to<const WidgetRef&>;
                  }) {
      return &props.child;
    } else {
      return nullptr;
    }
  }
  const std::vector<WidgetRef>* children() const override {
    if constexpr (requires {
                    { props.children } -> std::convertible_to<const std::vector<WidgetRef>&>;
                  }) {
      return &props.children;
    } else {
      return nullptr;
    }
  }

  P props;
};

template <typename P>
const P* WidgetRef::As() const {
  if (!widget_ || widget_->type() != typeid(P)) return nullptr;
  return &static_cast<const PropsWidget<P>&>(*widget_).props;
}

// The long-lived node behind a widget; screens see it as their BuildContext.
class Element {
 public:
  explicit Element(WidgetRef widget);
  virtual ~Element();
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  const WidgetRef& widget() const { return widget_; }
  Element* parent() const { return parent_; }
  int depth() const { return depth_; }
  bool mounted() const { return mounted_; }
  TreeHost* host() const { return host_; }

  // The nearest scope of props type P above this element, registering this element as a
  // dependant (it rebuilds when the scope notifies). Null when there is none.
  template <typename P>
  const P* DependOn() {
    Element* scope = FindAncestorOfWidgetType(typeid(P));
    if (!scope) return nullptr;
    AddDependency(scope);
    return scope->widget().As<P>();
  }
  // The same without a dependency.
  template <typename P>
  const P* Find() const {
    Element* scope = FindAncestorOfWidgetType(typeid(P));
    return scope ? scope->widget().As<P>() : nullptr;
  }
  // The nearest state of type S above this element.
  template <typename S>
  S* FindAncestorState() const;

  // The render object of this element or, for a component, of its first descendant that has
  // one. Null before mounting and for empty subtrees.
  virtual RenderObject* render_object() const = 0;
  // The size this element was laid out at (zero before layout).
  Size size() const;

  virtual void VisitChildren(const std::function<void(Element&)>& visit) const = 0;
  void MarkNeedsBuild();

  // Framework internals, used by the elements and the host.
  void Mount(Element* parent, TreeHost* host, BuildScheduler* scheduler);
  virtual void Update(WidgetRef widget);
  void Unmount();
  void RebuildIfDirty();
  // A scope this element depends on changed.
  void OnDependencyChanged() { DependenciesChanged(); }

 protected:
  virtual void FirstBuild() = 0;
  virtual void PerformRebuild() = 0;
  virtual void WillUnmount() {}
  virtual void DependenciesChanged() { MarkNeedsBuild(); }
  // Reconciles one child slot with a new description: keeps and updates the child when it can,
  // else replaces it. Returns the element now in the slot.
  std::unique_ptr<Element> UpdateChild(std::unique_ptr<Element> child, const WidgetRef& widget);
  std::unique_ptr<Element> InflateWidget(const WidgetRef& widget);
  // Called on the parent when the render object of a child subtree may have changed.
  virtual void ChildRenderObjectChanged();
  void NotifyParentRenderObjectChanged() {
    if (parent_) parent_->ChildRenderObjectChanged();
  }
  BuildScheduler* scheduler() const { return scheduler_; }

 private:
  Element* FindAncestorOfWidgetType(std::type_index type) const;
  void AddDependency(Element* scope);
  StateBase* state_base() const;

  WidgetRef widget_{};
  Element* parent_ = nullptr;
  TreeHost* host_ = nullptr;
  BuildScheduler* scheduler_ = nullptr;
  int depth_ = 0;
  bool mounted_ = false;
  bool dirty_ = false;
  std::vector<Element*> dependencies_{};
};

// Whether `old` can be updated to `next` in place (same type and key).
bool CanUpdate(const WidgetRef& old, const WidgetRef& next);

class StatefulElement;

// The mutable half of a stateful widget. It lives as long as its element: created on the first
// build, told about new configurations, disposed when the element leaves the tree.
class StateBase {
 public:
  virtual ~StateBase() = default;
  virtual void InitState() {}
  virtual void DidChangeDependencies() {}
  virtual void Dispose() {}
  virtual WidgetRef Build(BuildContext& context) = 0;

  // Runs `change` and rebuilds this state's subtree before the next frame. Ignored once the
  // state has been disposed.
  void SetState(const std::function<void()>& change = {});
  bool mounted() const;
  BuildContext& context() const;
  // Keeps this state object alive after its element has left the tree, for asynchronous work
  // that must still be able to ask `mounted()` once its wait ends.
  template <typename S>
  std::shared_ptr<S> KeepAlive() {
    return std::static_pointer_cast<S>(self_.lock());
  }

 protected:
  const WidgetRef& widget_ref() const;

 private:
  friend class StatefulElement;
  virtual void DidUpdateWidgetRef(const WidgetRef& old) { (void)old; }
  StatefulElement* element_ = nullptr;
  std::weak_ptr<StateBase> self_;
};

template <typename P>
class State : public StateBase {
 public:
  const P& widget() const { return *widget_ref().template As<P>(); }
  virtual void DidUpdateWidget(const P& old) { (void)old; }

 private:
  void DidUpdateWidgetRef(const WidgetRef& old) final { DidUpdateWidget(*old.As<P>()); }
};

// An element with one child subtree that it builds (stateless and stateful widgets) or passes
// through (scopes and parent data). While the child is reconciled, a change of its render object
// is held back and told to the parent once, at the end.
class ComponentElement : public Element {
 public:
  using Element::Element;
  RenderObject* render_object() const override;
  void VisitChildren(const std::function<void(Element&)>& visit) const override;

 protected:
  // The description of the child for the current widget.
  virtual WidgetRef BuildChild() = 0;
  // Runs after every update of the child, before the parent hears of a new render object.
  virtual void AfterChildUpdate() {}
  void RebuildChild();
  void WillUnmount() override;
  void ChildRenderObjectChanged() override;

 private:
  std::unique_ptr<Element> child_{};
  int updating_ = 0;
  bool pending_ = false;
};

class StatefulElement final : public ComponentElement {
 public:
  explicit StatefulElement(WidgetRef widget);
  ~StatefulElement() override;
  StateBase* state() const { return state_.get(); }
  void Update(WidgetRef widget) override;

 protected:
  WidgetRef BuildChild() override;
  void FirstBuild() override;
  void PerformRebuild() override;
  void WillUnmount() override;
  void DependenciesChanged() override;

 private:
  std::shared_ptr<StateBase> state_{};
  bool dependencies_changed_ = false;
};

// Creates and mounts the element of a tree's root widget.
std::unique_ptr<Element> MountRootElement(const WidgetRef& widget, TreeHost* host,
                                          BuildScheduler& scheduler);

template <typename S>
S* Element::FindAncestorState() const {
  for (Element* e = parent_; e; e = e->parent_) {
    if (auto* s = dynamic_cast<S*>(e->state_base())) return s;
  }
  return nullptr;
}

template <typename P>
WidgetRef PropsWidget<P>::Build(BuildContext& context) const {
  if constexpr (StatelessProps<P>) {
    return props.Build(context);
  } else {
    return Widget::Build(context);
  }
}

template <typename P>
std::unique_ptr<StateBase> PropsWidget<P>::CreateState() const {
  if constexpr (StatefulProps<P>) {
    return std::make_unique<typename P::StateType>();
  } else {
    return Widget::CreateState();
  }
}

template <typename P>
WidgetRef PropsWidget<P>::BuildForConstraints(BuildContext& context,
                                              const BoxConstraints& constraints) const {
  if constexpr (LayoutBuilderProps<P>) {
    return props.builder(context, constraints);
  } else {
    return Widget::BuildForConstraints(context, constraints);
  }
}

}  // namespace lumitrove::ui
