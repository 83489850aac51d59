/*
 * Turns widget descriptions into a tree of elements and keeps that tree matched to new
 * descriptions. CreateElementFor picks the element class from the widget's kind, Mount links the
 * element and runs its first build, and UpdateChild decides whether a later description updates,
 * replaces or removes it. State changes and scope changes mark elements dirty; the scheduler later
 * brings them back through RebuildIfDirty. A changed render object is reported upwards through
 * ChildRenderObjectChanged until a RenderObjectElement relinks its children. An element has to be
 * unmounted before it is destroyed, because scopes, global keys and the scheduler hold plain
 * pointers to it.
 */
#include "ui/toolkit/tree/framework.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <set>
#include <stdexcept>

namespace lumitrove::ui {

// Defaults for the operations a widget's kind does not use. UpdateShouldNotify answers true, so
// that in doubt dependants rebuild.
WidgetRef Widget::Build(BuildContext&) const { return nullptr; }
std::unique_ptr<StateBase> Widget::CreateState() const { return nullptr; }
bool Widget::UpdateShouldNotify(const Widget&) const { return true; }
void Widget::ApplyParentData(ParentData&) const {}
std::unique_ptr<RenderObject> Widget::CreateRenderObject(BuildContext&) const { return nullptr; }
void Widget::UpdateRenderObject(BuildContext&, RenderObject&) const {}
WidgetRef Widget::BuildForConstraints(BuildContext&, const BoxConstraints&) const {
  return nullptr;
}

bool CanUpdate(const WidgetRef& old, const WidgetRef& next) {
  return old && next && old->type() == next->type() && old->key() == next->key();
}

namespace {

// Holds off relinking render objects while an element reconciles its own children; the
// element relinks once at the end.
class ChildUpdateScope {
 public:
  // A depth count rather than a flag, so scopes on the same element can nest; the destructor
  // restores it even when a build throws.
  explicit ChildUpdateScope(int& depth) : depth_(depth) { ++depth_; }
  ~ChildUpdateScope() { --depth_; }

 private:
  int& depth_;
};

// Stateless widgets: rebuilt from their description whenever they or a scope they read change.
class StatelessElement final : public ComponentElement {
 public:
  using ComponentElement::ComponentElement;
  void Update(WidgetRef widget) override {
    Element::Update(std::move(widget));
    PerformRebuild();
  }

 protected:
  // The element passes itself as the BuildContext, so scopes read during the build register this
  // element as the dependant.
  WidgetRef BuildChild() override { return widget()->Build(*this); }
  void FirstBuild() override { PerformRebuild(); }
  void PerformRebuild() override { RebuildChild(); }
};

// Inherited scopes and parent data: a single child passed through.
class ProxyElement : public ComponentElement {
 public:
  using ComponentElement::ComponentElement;
  void Update(WidgetRef widget) override {
    // Holds the previous description, which Element::Update replaces, so that Updated can compare
    // the two.
    WidgetRef old = this->widget();
    Element::Update(std::move(widget));
    // Dependants are marked before the child is rebuilt: a stateful one reached by that rebuild
    // then sees its flag and runs DidChangeDependencies before it builds.
    Updated(old);
    RebuildChild();
  }

 protected:
  virtual void Updated(const WidgetRef& old) { (void)old; }
  // If the new description carries the very same child, UpdateChild leaves the subtree alone and
  // just the dependants rebuild.
  WidgetRef BuildChild() override { return *widget()->child(); }
  void FirstBuild() override { RebuildChild(); }
  void PerformRebuild() override { RebuildChild(); }
};

// Writes the widget's layout data into the nearest render object below it, for the render parent
// to read.
class ParentDataElement final : public ProxyElement {
 public:
  using ProxyElement::ProxyElement;

 protected:
  // Also runs when a descendant swaps its render object, so the new one has its data before the
  // render parent links it.
  void AfterChildUpdate() override {
    RenderObject* render = render_object();
    if (!render) return;
    ParentData data = render->parent_data();
    widget()->ApplyParentData(data);
    // Unchanged data costs no layout. On the first build there is no render parent yet, as linking
    // comes later.
    if (data != render->parent_data()) {
      render->parent_data() = data;
      if (render->parent()) render->parent()->MarkNeedsLayout();
    }
  }
};

// Keeps the elements that read this scope. They remove themselves in Unmount, which keeps the
// plain pointers valid.
class InheritedElement final : public ProxyElement {
 public:
  using ProxyElement::ProxyElement;
  void AddDependent(Element* e) { dependents_.insert(e); }
  void RemoveDependent(Element* e) { dependents_.erase(e); }

 protected:
  void Updated(const WidgetRef& old) override {
    if (!widget()->UpdateShouldNotify(*old.get())) return;
    for (Element* e : dependents_) e->OnDependencyChanged();
  }

 private:
  std::set<Element*> dependents_;
};

// Owns one render object and the child elements, and keeps the render children in step with them.
class RenderObjectElement : public Element {
 public:
  using Element::Element;
  RenderObject* render_object() const override { return render_.get(); }
  void VisitChildren(const std::function<void(Element&)>& visit) const override {
    for (const auto& c : children_) visit(*c);
  }
  void Update(WidgetRef widget) override {
    Element::Update(std::move(widget));
    this->widget()->UpdateRenderObject(*this, *render_);
    UpdateChildren();
  }

 protected:
  void FirstBuild() override {
    // UpdateRenderObject is not called here: the default CreateRenderObject has already done so,
    // and a widget with its own must return a configured object.
    render_ = widget()->CreateRenderObject(*this);
    if (!render_) throw std::logic_error("render widget without a render object");
    UpdateChildren();
  }
  void PerformRebuild() override {
    widget()->UpdateRenderObject(*this, *render_);
    UpdateChildren();
  }
  virtual void UpdateChildren() {
    {
      ChildUpdateScope scope(updating_);
      // A null pointer means the widget has no child member; a pointer to a null WidgetRef means
      // an empty slot, and the old child is unmounted.
      if (const WidgetRef* child = widget()->child()) {
        std::unique_ptr<Element> old = children_.empty() ? nullptr : std::move(children_[0]);
        children_.clear();
        if (auto next = UpdateChild(std::move(old), *child)) children_.push_back(std::move(next));
      } else if (const std::vector<WidgetRef>* list = widget()->children()) {
        Reconcile(*list);
      }
    }
    LinkChildren();
  }
  void LinkChildren() {
    std::vector<RenderObject*> renders;
    for (const auto& c : children_) {
      // Children with an empty subtree have no render object and are skipped; the order of the
      // others is kept.
      if (RenderObject* r = c->render_object()) renders.push_back(r);
    }
    render_->SetChildren(renders);
  }
  void WillUnmount() override {
    for (auto& c : children_) c->Unmount();
  }
  void ChildRenderObjectChanged() override {
    // While children are being reconciled, the LinkChildren that follows covers this change.
    // Otherwise a descendant rebuilt by itself; its news stops here, since this element's own
    // render object stays the same.
    if (updating_) return;
    LinkChildren();
  }

  // Keeps children whose key (or, unkeyed, whose position and type) matches.
  void Reconcile(const std::vector<WidgetRef>& next) {
    // With widgets of one type, old [a, unkeyed, c] and next [c, unkeyed, a] keep all three
    // elements: a and c are found by key, the middle one by position.
    std::vector<std::unique_ptr<Element>> old = std::move(children_);
    children_.clear();
    std::map<std::pair<std::type_index, std::string>, size_t> keyed;
    for (size_t i = 0; i < old.size(); ++i) {
      const Key& k = old[i]->widget()->key();
      // Globally keyed children are left out and matched by position below. With duplicate keys,
      // emplace keeps the first.
      if (!k.empty() && !k.is_global())
        keyed.emplace(std::make_pair(old[i]->widget()->type(), k.value()), i);
    }
    for (size_t i = 0; i < next.size(); ++i) {
      const WidgetRef& w = next[i];
      if (!w) continue;
      std::unique_ptr<Element> match;
      const Key& k = w->key();
      if (!k.empty() && !k.is_global()) {
        auto it = keyed.find({w->type(), k.value()});
        if (it != keyed.end() && old[it->second]) {
          match = std::move(old[it->second]);
          // An old child can be claimed once; a second widget with the same type and key gets a
          // new element.
          keyed.erase(it);
        }
      } else if (i < old.size() && old[i] &&
                 (old[i]->widget()->key().empty() || old[i]->widget()->key().is_global()) &&
                 CanUpdate(old[i]->widget(), w)) {
        match = std::move(old[i]);
      }
      children_.push_back(UpdateChild(std::move(match), w));
    }
    // What is left was matched by nothing; claimed entries are null after the move.
    for (auto& o : old) {
      if (o) o->Unmount();
    }
  }

  std::unique_ptr<RenderObject> render_;
  std::vector<std::unique_ptr<Element>> children_;
  int updating_ = 0;
};

// Builds its child during layout, from the constraints it was given.
class RenderLayoutBuilder final : public RenderProxyBox {
 public:
  explicit RenderLayoutBuilder(std::function<void(const BoxConstraints&)> build)
      : build_(std::move(build)) {}
  void MarkNeedsRebuild() {
    // The flag is needed because the constraints may be unchanged, and layout alone would then
    // keep the old child.
    needs_rebuild_ = true;
    MarkNeedsLayout();
  }

 protected:
  void PerformLayout() override {
    if (needs_rebuild_ || constraints() != built_for_) {
      // Cleared before the build, so a mark made during it survives for the next layout.
      needs_rebuild_ = false;
      built_for_ = constraints();
      build_(constraints());
    }
    RenderProxyBox::PerformLayout();
    set_size(constraints().Constrain(size()));
  }

 private:
  std::function<void(const BoxConstraints&)> build_;
  BoxConstraints built_for_{-1, -1, -1, -1};
  bool needs_rebuild_ = true;
};

class LayoutBuilderElement final : public RenderObjectElement {
 public:
  using RenderObjectElement::RenderObjectElement;
  void Update(WidgetRef widget) override {
    Element::Update(std::move(widget));
    builder().MarkNeedsRebuild();
  }

 protected:
  void FirstBuild() override {
    // The callback may hold this element's pointer because the element owns the render object. No
    // child exists until the first layout.
    render_ =
        std::make_unique<RenderLayoutBuilder>([this](const BoxConstraints& c) { BuildFor(c); });
  }
  void PerformRebuild() override { builder().MarkNeedsRebuild(); }
  void UpdateChildren() override {}

 private:
  RenderLayoutBuilder& builder() { return static_cast<RenderLayoutBuilder&>(*render_); }
  void BuildFor(const BoxConstraints& c) {
    {
      ChildUpdateScope scope(updating_);
      std::unique_ptr<Element> old = children_.empty() ? nullptr : std::move(children_[0]);
      children_.clear();
      if (auto next = UpdateChild(std::move(old), widget()->BuildForConstraints(*this, c)))
        children_.push_back(std::move(next));
    }
    LinkChildren();
    // Runs after linking and before the proxy lays out its child, so elements marked dirty by this
    // build are up to date when they are measured.
    if (scheduler()) scheduler()->FlushBuildsDuringLayout();
  }
};

std::unique_ptr<Element> CreateElementFor(const WidgetRef& w) {
  switch (w->kind()) {
    case Widget::Kind::kStateless:
      return std::make_unique<StatelessElement>(w);
    case Widget::Kind::kStateful:
      return std::make_unique<StatefulElement>(w);
    case Widget::Kind::kInherited:
      return std::make_unique<InheritedElement>(w);
    case Widget::Kind::kParentData:
      return std::make_unique<ParentDataElement>(w);
    case Widget::Kind::kRender:
      return std::make_unique<RenderObjectElement>(w);
    case Widget::Kind::kLayoutBuilder:
      return std::make_unique<LayoutBuilderElement>(w);
  }
  return nullptr;
}

}  // namespace

Element::Element(WidgetRef widget) : widget_(std::move(widget)) {}
Element::~Element() = default;

Size Element::size() const {
  RenderObject* r = render_object();
  return r ? r->size() : Size{};
}

void Element::MarkNeedsBuild() {
  // An element already dirty is already scheduled, so repeated marks cost nothing.
  if (!mounted_ || dirty_) return;
  dirty_ = true;
  if (scheduler_) scheduler_->ScheduleBuild(this);
}

void Element::Mount(Element* parent, TreeHost* host, BuildScheduler* scheduler) {
  parent_ = parent;
  host_ = host;
  scheduler_ = scheduler;
  depth_ = parent ? parent->depth_ + 1 : 0;
  // Set before FirstBuild, together with the links above: the build looks up scopes through the
  // parent, and InitState may already call SetState.
  mounted_ = true;
  const Key& key = widget_->key();
  if (key.is_global()) key.slot_->element = this;
  FirstBuild();
}

void Element::Update(WidgetRef widget) {
  const Key& old_key = widget_->key();
  widget_ = std::move(widget);
  const Key& key = widget_->key();
  if (key.is_global() && !(key == old_key)) key.slot_->element = this;
}

void Element::Unmount() {
  // Descendants and state go first, while this element is still mounted, so Dispose can still use
  // its context.
  WillUnmount();
  for (Element* scope : dependencies_) static_cast<InheritedElement*>(scope)->RemoveDependent(this);
  dependencies_.clear();
  const Key& key = widget_->key();
  // Another element may have taken over the global key meanwhile; its entry must stay.
  if (key.is_global() && key.slot_->element == this) key.slot_->element = nullptr;
  mounted_ = false;
  // Last, so that a rebuild requested during Dispose is dropped too.
  if (scheduler_) scheduler_->Forget(this);
}

void Element::RebuildIfDirty() {
  if (!dirty_ || !mounted_) return;
  // Cleared first, so a mark made during the rebuild schedules another one instead of being lost.
  dirty_ = false;
  PerformRebuild();
}

std::unique_ptr<Element> Element::UpdateChild(std::unique_ptr<Element> child,
                                              const WidgetRef& widget) {
  if (!widget) {
    if (child) child->Unmount();
    return nullptr;
  }
  if (child && CanUpdate(child->widget(), widget)) {
    // The same description object means nothing changed, so the whole subtree is skipped.
    if (child->widget() != widget) child->Update(widget);
    return child;
  }
  // The old child is unmounted before the new one mounts, so its state is disposed before the new
  // state starts.
  if (child) child->Unmount();
  return InflateWidget(widget);
}

std::unique_ptr<Element> Element::InflateWidget(const WidgetRef& widget) {
  std::unique_ptr<Element> e = CreateElementFor(widget);
  e->Mount(this, host_, scheduler_);
  return e;
}

void Element::ChildRenderObjectChanged() { NotifyParentRenderObjectChanged(); }

Element* Element::FindAncestorOfWidgetType(std::type_index type) const {
  // Starts at the parent, so an element never finds itself.
  for (Element* e = parent_; e; e = e->parent_) {
    if (e->widget_->type() == type) return e;
  }
  return nullptr;
}

void Element::AddDependency(Element* scope) {
  // Registers a scope once however often it is read. The dependency lasts until Unmount, even if
  // later builds stop reading the scope.
  if (std::find(dependencies_.begin(), dependencies_.end(), scope) != dependencies_.end()) return;
  if (auto* inherited = dynamic_cast<InheritedElement*>(scope)) {
    inherited->AddDependent(this);
    dependencies_.push_back(scope);
  }
}

StateBase* Element::state_base() const {
  auto* s = dynamic_cast<const StatefulElement*>(this);
  return s ? s->state() : nullptr;
}

std::unique_ptr<Element> MountRootElement(const WidgetRef& widget, TreeHost* host,
                                          BuildScheduler& scheduler) {
  std::unique_ptr<Element> e = CreateElementFor(widget);
  e->Mount(nullptr, host, &scheduler);
  return e;
}

RenderObject* ComponentElement::render_object() const {
  return child_ ? child_->render_object() : nullptr;
}

void ComponentElement::VisitChildren(const std::function<void(Element&)>& visit) const {
  if (child_) visit(*child_);
}

void ComponentElement::RebuildChild() {
  // Remembered for the comparison below. During UpdateChild the slot is empty and render_object()
  // would answer null, so reports from below are held in pending_ until it is filled again.
  RenderObject* before = render_object();
  {
    ChildUpdateScope scope(updating_);
    const WidgetRef next = BuildChild();
    child_ = UpdateChild(std::move(child_), next);
  }
  // Comes before the parent is told, so parent data is in place when the render object is linked.
  AfterChildUpdate();
  if (pending_ || render_object() != before) {
    pending_ = false;
    NotifyParentRenderObjectChanged();
  }
}

void ComponentElement::WillUnmount() {
  if (child_) child_->Unmount();
}

void ComponentElement::ChildRenderObjectChanged() {
  if (updating_) {
    pending_ = true;
    return;
  }
  AfterChildUpdate();
  NotifyParentRenderObjectChanged();
}

StatefulElement::StatefulElement(WidgetRef widget) : ComponentElement(std::move(widget)) {}
StatefulElement::~StatefulElement() = default;

void StatefulElement::Update(WidgetRef widget) {
  WidgetRef old = this->widget();
  Element::Update(std::move(widget));
  // The element already holds the new widget, so the state sees the new props through widget() and
  // the previous ones as the argument.
  state_->DidUpdateWidgetRef(old);
  PerformRebuild();
}

void StatefulElement::FirstBuild() {
  state_ = widget()->CreateState();
  // Both links are set before InitState, so context(), widget() and KeepAlive work there. The self
  // link is weak, since a shared one would keep the state alive forever.
  state_->element_ = this;
  state_->self_ = state_;
  state_->InitState();
  state_->DidChangeDependencies();
  PerformRebuild();
}

WidgetRef StatefulElement::BuildChild() { return state_->Build(*this); }

void StatefulElement::PerformRebuild() {
  // Several scope changes before one rebuild lead to a single DidChangeDependencies call.
  if (dependencies_changed_) {
    dependencies_changed_ = false;
    state_->DidChangeDependencies();
  }
  RebuildChild();
}

void StatefulElement::WillUnmount() {
  ComponentElement::WillUnmount();
  state_->Dispose();
  // From here mounted() is false, which work holding the state through KeepAlive can still ask.
  state_->element_ = nullptr;
}

void StatefulElement::DependenciesChanged() {
  dependencies_changed_ = true;
  MarkNeedsBuild();
}

void StateBase::SetState(const std::function<void()>& change) {
  // After disposal the change itself is not run either.
  if (!mounted()) return;
  if (change) change();
  element_->MarkNeedsBuild();
}

bool StateBase::mounted() const { return element_ && element_->mounted(); }

// Valid from just before InitState until Dispose returns; code resuming after a wait has to check
// mounted() first.
BuildContext& StateBase::context() const { return *element_; }

const WidgetRef& StateBase::widget_ref() const { return element_->widget(); }

}  // namespace lumitrove::ui
