/*
 * Presents the controls drawn on one GTK drawing area to assistive technology through ATK.
 * AccessibleTree builds a tree of SemanticsNode values from the host's elements, and Reconcile
 * matches it to the AtkObjects made earlier, so that an object lives as long as the control it
 * stands for and changes go out as ATK signals. Questions from ATK are answered from the copy of
 * the node kept in each object. Requests to tap, focus or edit go back to the tree, which rebuilds
 * its nodes and looks the target up again by id before acting. Nothing is built until the area's
 * own accessible exists.
 */
#include "ui/toolkit/semantics/accessible_tree.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "ui/toolkit/text/text_field.h"

namespace lumitrove::ui {

// What one node's accessible knows: the node as last built (without its children), its
// children's accessibles, and the tree that made it (null once that is gone).
struct AccessibleTree::Node {
  SemanticsNode node;
  std::vector<AtkObject*> children;
  AccessibleTree* tree = nullptr;
  std::weak_ptr<int> tree_alive;
  bool defunct = false;

  // Assistive technology can hold an accessible longer than the tree lives, and the raw pointer is
  // not cleared then. Reach the tree through this method, which uses the weak token to tell
  // whether the pointer still counts.
  AccessibleTree* live_tree() const { return tree_alive.expired() ? nullptr : tree; }
};

}  // namespace lumitrove::ui

using lumitrove::ui::AccessibleTree;

// The drawing area and its accessible.
struct LumitroveCanvas {
  // GObject casts between a type and its parent by address, so the parent instance has to stay the
  // first member, here and in the structs below.
  GtkDrawingArea parent_instance;
};
struct LumitroveCanvasClass {
  GtkDrawingAreaClass parent_class;
};
struct LumitroveCanvasAccessible {
  GtkWidgetAccessible parent_instance;
};
struct LumitroveCanvasAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

// One semantics node; an entry's adds editable text.
struct LumitroveNodeAccessible {
  AtkObject parent_instance;
  // Owned by this object: created in its init function and deleted in NodeFinalize. It is a
  // pointer because GObject allocates instances as zeroed memory and runs no C++ constructors for
  // members.
  AccessibleTree::Node* data;
};
struct LumitroveNodeAccessibleClass {
  AtkObjectClass parent_class;
};
struct LumitroveEntryAccessible {
  LumitroveNodeAccessible parent_instance;
};
struct LumitroveEntryAccessibleClass {
  LumitroveNodeAccessibleClass parent_class;
};

namespace {

constexpr char kTreeKey[] = "lumitrove-accessible-tree";
// Microseconds.
constexpr gint64 kMinimumUpdateGap = 100'000;

// The type macros below name these functions, while the code further down needs the type getters
// and parent class pointers that the macros define. Hence the declarations ahead of the macros.
void ComponentInit(AtkComponentIface* iface);
void ActionInit(AtkActionIface* iface);
void TextInit(AtkTextIface* iface);
void EditableTextInit(AtkEditableTextIface* iface);

}  // namespace

G_DEFINE_TYPE(LumitroveCanvasAccessible, lumitrove_canvas_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)
G_DEFINE_TYPE(LumitroveCanvas, lumitrove_canvas, GTK_TYPE_DRAWING_AREA)
G_DEFINE_TYPE_WITH_CODE(LumitroveNodeAccessible, lumitrove_node_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, ComponentInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, ActionInit)
                                G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, TextInit))
G_DEFINE_TYPE_WITH_CODE(LumitroveEntryAccessible, lumitrove_entry_accessible,
                        lumitrove_node_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_EDITABLE_TEXT, EditableTextInit))

namespace {

using lumitrove::ui::Rect;
using lumitrove::ui::SemanticsNode;
using lumitrove::ui::SemanticsRole;

// Gives null for a null widget, and also once the tree is destroyed, since its destructor clears
// the key.
AccessibleTree* TreeOf(GtkWidget* widget) {
  return widget ? static_cast<AccessibleTree*>(g_object_get_data(G_OBJECT(widget), kTreeKey))
                : nullptr;
}

// The cast is unchecked, so pass node accessibles here and not the canvas's. An entry accessible
// works as well, because its instance begins with a LumitroveNodeAccessible.
AccessibleTree::Node* DataOf(gpointer object) {
  return reinterpret_cast<LumitroveNodeAccessible*>(object)->data;
}

// The canvas: its children are the tree's top nodes.

AccessibleTree* CanvasTree(AtkObject* object) {
  return TreeOf(gtk_accessible_get_widget(GTK_ACCESSIBLE(object)));
}

void CanvasInitialize(AtkObject* object, gpointer data) {
  // The parent class goes first because it ties the accessible to its widget, which CanvasTree
  // later asks for. Created then fills in the top nodes at once, so the first question about
  // children already has an answer.
  ATK_OBJECT_CLASS(lumitrove_canvas_accessible_parent_class)->initialize(object, data);
  atk_object_set_role(object, ATK_ROLE_PANEL);
  if (AccessibleTree* tree = TreeOf(GTK_WIDGET(data))) tree->Created(object);
}

gint CanvasChildren(AtkObject* object) {
  AccessibleTree* tree = CanvasTree(object);
  return tree ? static_cast<gint>(tree->top().size()) : 0;
}

// ATK's ref_child hands the caller a reference of its own, hence the g_object_ref. An index
// outside the list gives null.
AtkObject* RefChild(const std::vector<AtkObject*>& children, gint i) {
  if (i < 0 || static_cast<size_t>(i) >= children.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(children[static_cast<size_t>(i)]));
}

AtkObject* CanvasChild(AtkObject* object, gint i) {
  AccessibleTree* tree = CanvasTree(object);
  return tree ? RefChild(tree->top(), i) : nullptr;
}

// The canvas holds the window's keyboard for the controls drawn on it, which take the focus
// themselves: it is no stop of its own.
AtkStateSet* CanvasStates(AtkObject* object) {
  AtkStateSet* set =
      ATK_OBJECT_CLASS(lumitrove_canvas_accessible_parent_class)->ref_state_set(object);
  atk_state_set_remove_state(set, ATK_STATE_FOCUSABLE);
  atk_state_set_remove_state(set, ATK_STATE_FOCUSED);
  return set;
}

// A node.

AtkRole RoleOf(SemanticsRole role) {
  switch (role) {
    case SemanticsRole::kPanel:
      return ATK_ROLE_PANEL;
    case SemanticsRole::kButton:
      return ATK_ROLE_PUSH_BUTTON;
    case SemanticsRole::kToggle:
      return ATK_ROLE_TOGGLE_BUTTON;
    case SemanticsRole::kRadio:
      return ATK_ROLE_RADIO_BUTTON;
    case SemanticsRole::kTab:
      return ATK_ROLE_PAGE_TAB;
    case SemanticsRole::kEntry:
      return ATK_ROLE_ENTRY;
    case SemanticsRole::kLabel:
      return ATK_ROLE_LABEL;
    case SemanticsRole::kHeading:
      return ATK_ROLE_HEADING;
    case SemanticsRole::kList:
      return ATK_ROLE_LIST;
    case SemanticsRole::kListItem:
      return ATK_ROLE_LIST_ITEM;
    case SemanticsRole::kProgressBar:
      return ATK_ROLE_PROGRESS_BAR;
    case SemanticsRole::kDialog:
      return ATK_ROLE_DIALOG;
    case SemanticsRole::kMenu:
      return ATK_ROLE_MENU;
    case SemanticsRole::kMenuItem:
      return ATK_ROLE_MENU_ITEM;
  }
  // Reached by a role that has no case above. Without a default label, the compiler can warn when
  // a new enumerator is left out of the switch.
  return ATK_ROLE_UNKNOWN;
}

// The states a node has, as (state, held) pairs in a fixed order so that two can be compared.
std::vector<std::pair<AtkStateType, bool>> StatesOf(const SemanticsNode& n, bool defunct) {
  // An optional that is unset means the state does not apply: checked unset gives neither
  // CHECKABLE nor CHECKED, while checked = false gives CHECKABLE alone. A disabled read-only entry
  // is SINGLE_LINE but neither EDITABLE nor READ_ONLY, as both of those also need the node to be
  // enabled.
  const bool entry = n.role == SemanticsRole::kEntry && n.editor;
  const bool editable = entry && !n.read_only;
  return {
      {ATK_STATE_DEFUNCT, defunct},
      {ATK_STATE_VISIBLE, !defunct},
      {ATK_STATE_SHOWING, !defunct},
      {ATK_STATE_ENABLED, n.enabled},
      {ATK_STATE_SENSITIVE, n.enabled},
      {ATK_STATE_FOCUSABLE, n.focusable},
      {ATK_STATE_FOCUSED, n.focused},
      {ATK_STATE_SELECTABLE, n.selected.has_value()},
      {ATK_STATE_SELECTED, n.selected.value_or(false)},
      {ATK_STATE_CHECKABLE, n.checked.has_value()},
      {ATK_STATE_CHECKED, n.checked.value_or(false)},
      {ATK_STATE_PRESSED, n.role == SemanticsRole::kToggle && n.checked.value_or(false)},
      {ATK_STATE_BUSY, n.busy},
      {ATK_STATE_EDITABLE, editable && n.enabled},
      {ATK_STATE_READ_ONLY, entry && n.read_only && n.enabled},
      {ATK_STATE_SINGLE_LINE, entry},
      {ATK_STATE_MODAL, n.role == SemanticsRole::kDialog},
  };
}

AtkStateSet* NodeStates(AtkObject* object) {
  AtkStateSet* set = atk_state_set_new();
  const AccessibleTree::Node* data = DataOf(object);
  if (!data) return set;
  // An accessible whose tree is gone reports itself defunct even if its own flag was not set.
  for (const auto& [state, held] : StatesOf(data->node, data->defunct || !data->live_tree())) {
    if (held) atk_state_set_add_state(set, state);
  }
  return set;
}

gint NodeChildren(AtkObject* object) {
  const AccessibleTree::Node* data = DataOf(object);
  return data ? static_cast<gint>(data->children.size()) : 0;
}

AtkObject* NodeChild(AtkObject* object, gint i) {
  const AccessibleTree::Node* data = DataOf(object);
  return data ? RefChild(data->children, i) : nullptr;
}

// Returns the parent's own list, not a copy, so the pointer holds only until that list is next
// changed. The parent is either another node, which keeps its children in its data, or the canvas,
// whose children are the tree's top nodes.
const std::vector<AtkObject*>* SiblingsOf(AtkObject* object) {
  AtkObject* parent = atk_object_get_parent(object);
  if (!parent) return nullptr;
  if (G_TYPE_CHECK_INSTANCE_TYPE(parent, lumitrove_node_accessible_get_type())) {
    return &DataOf(parent)->children;
  }
  AccessibleTree* tree = CanvasTree(parent);
  return tree ? &tree->top() : nullptr;
}

gint NodeIndex(AtkObject* object) {
  const std::vector<AtkObject*>* siblings = SiblingsOf(object);
  if (!siblings) return -1;
  auto it = std::find(siblings->begin(), siblings->end(), object);
  // An object that has been dropped from its parent's list gets -1, as does one without a parent.
  return it == siblings->end() ? -1 : static_cast<gint>(it - siblings->begin());
}

AtkAttributeSet* NodeAttributes(AtkObject* object) {
  const AccessibleTree::Node* data = DataOf(object);
  if (!data || !data->node.live) return nullptr;
  // A null GSList is the empty set, so returning null above means no attributes. The caller frees
  // the set with its names and values, which is why both are duplicated rather than pointed at
  // literals.
  AtkAttributeSet* set = nullptr;
  for (const char* name : {"live", "container-live"}) {
    auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    attribute->name = g_strdup(name);
    attribute->value = g_strdup("polite");
    set = g_slist_append(set, attribute);
  }
  return set;
}

void NodeFinalize(GObject* object) {
  // This frees the pointers in children but gives up no references. Reconcile and the tree's
  // destructor release the children before they release the parent.
  delete DataOf(object);
  G_OBJECT_CLASS(lumitrove_node_accessible_parent_class)->finalize(object);
}

// The component: extents on the screen, the window or the parent.

bool ScreenRect(const AccessibleTree::Node& data, int* x, int* y, int* w, int* h,
                AtkCoordType type) {
  // The node's rectangle is relative to the drawing area, so the work is finding the area's origin
  // in the wanted coordinates. On failure the result is false and the outputs are left untouched,
  // which lets GetExtents keep its -1 values.
  AccessibleTree* tree = data.live_tree();
  if (!tree || data.defunct) return false;
  GtkWidget* area = tree->area();
  GdkWindow* window = gtk_widget_get_window(area);
  if (!window) return false;
  int ox = 0, oy = 0;
  if (type == ATK_XY_WINDOW) {
    GtkWidget* top = gtk_widget_get_toplevel(area);
    if (!gtk_widget_translate_coordinates(area, top, 0, 0, &ox, &oy)) return false;
  } else {
    gdk_window_get_origin(window, &ox, &oy);
    // An area without a GdkWindow of its own draws on an ancestor's, so its allocation is added.
    // With a window origin of (100, 50), an allocation at (10, 20) and a rectangle at (5, 8), the
    // result is (115, 78).
    if (!gtk_widget_get_has_window(area)) {
      GtkAllocation a;
      gtk_widget_get_allocation(area, &a);
      ox += a.x;
      oy += a.y;
    }
  }
  const Rect& r = data.node.rect;
  *x = ox + static_cast<int>(r.left);
  *y = oy + static_cast<int>(r.top);
  *w = static_cast<int>(r.width());
  *h = static_cast<int>(r.height());
  return true;
}

void GetExtents(AtkComponent* component, gint* x, gint* y, gint* w, gint* h, AtkCoordType type) {
  *x = *y = *w = *h = -1;
  const AccessibleTree::Node* data = DataOf(component);
  if (!data) return;
  if (type != ATK_XY_PARENT) {
    ScreenRect(*data, x, y, w, h, type);
    return;
  }
  // Parent coordinates are the difference of two screen positions: a child at (115, 78) in a
  // parent at (100, 70) is at (15, 8). The parent may be the canvas or a node, and both can answer
  // in screen coordinates.
  if (!ScreenRect(*data, x, y, w, h, ATK_XY_SCREEN)) return;
  AtkObject* parent = atk_object_get_parent(ATK_OBJECT(component));
  if (parent && ATK_IS_COMPONENT(parent)) {
    gint px = 0, py = 0, pw = 0, ph = 0;
    atk_component_get_extents(ATK_COMPONENT(parent), &px, &py, &pw, &ph, ATK_XY_SCREEN);
    *x -= px;
    *y -= py;
  }
}

gboolean GrabFocus(AtkComponent* component) {
  AccessibleTree::Node* data = DataOf(component);
  AccessibleTree* tree = data ? data->live_tree() : nullptr;
  if (!tree || !data->node.focusable) return FALSE;
  tree->Focus(data->node.id);
  return TRUE;
}

void ComponentInit(AtkComponentIface* iface) {
  iface->get_extents = GetExtents;
  iface->grab_focus = GrabFocus;
}

// The action: the node's tap.

gint ActionCount(AtkAction* action) {
  const AccessibleTree::Node* data = DataOf(action);
  // One action or none: a node without a tap handler, or a defunct one, offers nothing. ActionName
  // relies on this count.
  return data && data->node.activate && !data->defunct ? 1 : 0;
}

gboolean DoAction(AtkAction* action, gint i) {
  AccessibleTree::Node* data = DataOf(action);
  AccessibleTree* tree = data ? data->live_tree() : nullptr;
  if (i != 0 || !tree || !data->node.activate || data->defunct) return FALSE;
  // The tap is queued rather than run here, so TRUE means that it was accepted, not that it has
  // happened.
  tree->Activate(data->node.id);
  return TRUE;
}

const gchar* ActionName(AtkAction* action, gint i) {
  return i == 0 && ActionCount(action) == 1 ? "click" : nullptr;
}

void ActionInit(AtkActionIface* iface) {
  iface->get_n_actions = ActionCount;
  iface->do_action = DoAction;
  iface->get_name = ActionName;
}

// The text: what a label or an entry shows, in characters.

const std::string& TextOf(gpointer object) {
  // Static, so that a reference can be returned even when there is no node.
  static const std::string kNone;
  const AccessibleTree::Node* data = DataOf(object);
  return data ? data->node.text : kNone;
}

// ATK counts characters while the strings here are UTF-8 bytes: "né!" has 3 characters in 4 bytes.
glong CharacterCount(const std::string& text) {
  return g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
}

// The byte offset of character `offset` (-1 or past the end: the end).
int ByteOffset(const std::string& text, gint offset) {
  // In "né!" character 2 is at byte 3, because é takes two bytes. Offset 3 equals the character
  // count and gives 4, the size of the text.
  if (offset < 0 || offset >= CharacterCount(text)) return static_cast<int>(text.size());
  return static_cast<int>(g_utf8_offset_to_pointer(text.c_str(), offset) - text.c_str());
}

gchar* GetText(AtkText* object, gint start, gint end) {
  const std::string& text = TextOf(object);
  // A negative start is raised to 0, since ByteOffset would take it for the end. A negative end
  // does mean the end of the text. If the end lies before the start, the length becomes 0 and the
  // caller gets an empty string to free.
  const int from = ByteOffset(text, std::max(start, 0));
  const int to = std::max(from, ByteOffset(text, end));
  return g_strndup(text.c_str() + from, static_cast<gsize>(to - from));
}

gint GetCharacterCount(AtkText* object) {
  return static_cast<gint>(CharacterCount(TextOf(object)));
}

gunichar GetCharacterAt(AtkText* object, gint offset) {
  const std::string& text = TextOf(object);
  if (offset < 0 || offset >= CharacterCount(text)) return 0;
  return g_utf8_get_char(text.c_str() + ByteOffset(text, offset));
}

gint GetCaretOffset(AtkText* object) {
  const AccessibleTree::Node* data = DataOf(object);
  if (!data || data->node.role != SemanticsRole::kEntry) return -1;
  const std::string& text = data->node.text;
  // The node's caret is a byte offset, held within the text before the pointer is formed. For
  // "né!" a caret at byte 3 is reported as character 2.
  const int caret = std::clamp(data->node.caret, 0, static_cast<int>(text.size()));
  return static_cast<gint>(g_utf8_pointer_to_offset(text.c_str(), text.c_str() + caret));
}

gchar* GetTextAtOffset(AtkText* object, gint offset, AtkTextBoundary, gint* start, gint* end) {
  // The whole text is one stretch: the node has no layout of lines and words to offer.
  (void)offset;
  *start = 0;
  *end = GetCharacterCount(object);
  return g_strdup(TextOf(object).c_str());
}

void TextInit(AtkTextIface* iface) {
  iface->get_text = GetText;
  iface->get_character_count = GetCharacterCount;
  iface->get_character_at_offset = GetCharacterAt;
  iface->get_caret_offset = GetCaretOffset;
  iface->get_text_at_offset = GetTextAtOffset;
}

// The editable text of an entry, changed as typing changes it.

void Edit(gpointer object, gint start, gint end, const std::string& with) {
  AccessibleTree::Node* data = DataOf(object);
  AccessibleTree* tree = data ? data->live_tree() : nullptr;
  // A first check against the node as last shown. The tree's Edit checks again after a rebuild,
  // because the field may have become read-only or gone away since.
  if (!tree || !data->node.editor || data->node.read_only) return;
  tree->Edit(data->node.id, start, end, with);
}

void SetTextContents(AtkEditableText* object, const gchar* text) {
  // From 0 to -1 covers the whole text, as ByteOffset turns -1 into the end.
  Edit(object, 0, -1, text ? text : "");
}

void InsertText(AtkEditableText* object, const gchar* text, gint length, gint* position) {
  if (!text || !position) return;
  // The length counts bytes, and a negative one means the text ends at its null. The position
  // counts characters, so inserting "né" at 4 moves it to 6, though three bytes went in.
  const std::string inserted =
      length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
  Edit(object, *position, *position, inserted);
  *position += static_cast<gint>(CharacterCount(inserted));
}

void DeleteText(AtkEditableText* object, gint start, gint end) { Edit(object, start, end, ""); }

void EditableTextInit(AtkEditableTextIface* iface) {
  iface->set_text_contents = SetTextContents;
  iface->insert_text = InsertText;
  iface->delete_text = DeleteText;
}

// Tells what changed between what a node's accessible showed and the node now.
void Apply(AtkObject* object, const SemanticsNode& next, bool fresh) {
  AccessibleTree::Node* data = DataOf(object);
  const SemanticsNode& was = data->node;
  // The old states, text, name and caret are copied out first, because `was` refers to the same
  // node that is overwritten below.
  const auto old_states = StatesOf(was, false);
  const std::string old_text = was.text;
  const std::string old_name = was.name;
  const int old_caret = was.caret;
  data->node = next;
  // The child accessibles are kept in data->children, and Reconcile is handed the new child nodes
  // separately, so the copied subtree is not needed.
  data->node.children.clear();
  atk_object_set_role(object, RoleOf(next.role));
  if (fresh || old_name != next.name) atk_object_set_name(object, next.name.c_str());
  if (fresh || was.description != next.description) {
    atk_object_set_description(object, next.description.c_str());
  }
  // Nobody has been told of a fresh object yet. Reconcile announces it through its parent once it
  // is in the parent's list.
  if (fresh) return;
  const auto new_states = StatesOf(data->node, false);
  // Both lists come from StatesOf in the same order, so equal positions hold the same state. Both
  // were made with defunct false, which leaves that change for Reconcile to tell.
  for (size_t i = 0; i < new_states.size(); ++i) {
    if (new_states[i].second != old_states[i].second) {
      atk_object_notify_state_change(object, new_states[i].first, new_states[i].second);
    }
  }
  // No difference is worked out: the old text is removed whole and the new one inserted. From "ab"
  // to "abc" this sends a removal of 2 characters at 0, then an insertion of 3 at 0.
  if (old_text != next.text) {
    g_signal_emit_by_name(object, "text-remove", 0, static_cast<gint>(CharacterCount(old_text)),
                          old_text.c_str());
    g_signal_emit_by_name(object, "text-insert", 0, static_cast<gint>(CharacterCount(next.text)),
                          next.text.c_str());
  } else if (next.live && old_name != next.name) {
    g_signal_emit_by_name(object, "text-insert", 0, static_cast<gint>(CharacterCount(next.name)),
                          next.name.c_str());
  }
  if (next.role == SemanticsRole::kEntry && old_caret != next.caret) {
    // The comparison uses byte offsets, but the signal needs characters. GetCaretOffset reads the
    // node already replaced above, so it gives the new position.
    g_signal_emit_by_name(object, "text-caret-moved", GetCaretOffset(ATK_TEXT(object)));
  }
}

}  // namespace

static void lumitrove_canvas_accessible_class_init(LumitroveCanvasAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->initialize = CanvasInitialize;
  atk->get_n_children = CanvasChildren;
  atk->ref_child = CanvasChild;
  atk->ref_state_set = CanvasStates;
}

static void lumitrove_canvas_accessible_init(LumitroveCanvasAccessible*) {}

static void lumitrove_canvas_class_init(LumitroveCanvasClass* klass) {
  // GTK creates a widget's accessible from the type set on its class, and this is what brings
  // CanvasInitialize into play.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass),
                                       lumitrove_canvas_accessible_get_type());
}

static void lumitrove_canvas_init(LumitroveCanvas*) {}

static void lumitrove_node_accessible_class_init(LumitroveNodeAccessibleClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = NodeFinalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = NodeChildren;
  atk->ref_child = NodeChild;
  atk->ref_state_set = NodeStates;
  atk->get_index_in_parent = NodeIndex;
  atk->get_attributes = NodeAttributes;
}

static void lumitrove_node_accessible_init(LumitroveNodeAccessible* self) {
  // GObject runs the parent type's init first, so an entry accessible gets its data here too and
  // DataOf works as soon as g_object_new returns.
  self->data = new AccessibleTree::Node();
}

// Nothing to set up: an entry differs from other nodes just by the editable text interface added
// in its type definition.
static void lumitrove_entry_accessible_class_init(LumitroveEntryAccessibleClass*) {}
static void lumitrove_entry_accessible_init(LumitroveEntryAccessible*) {}

namespace lumitrove::ui {

GtkWidget* NewAccessibleDrawingArea() {
  // A new widget carries a floating reference, which the container it is added to takes over.
  return GTK_WIDGET(g_object_new(lumitrove_canvas_get_type(), nullptr));
}

// Attaches the tree to the area, where the canvas accessible finds it. The key holds one tree per
// area.
AccessibleTree::AccessibleTree(GtkWidget* area, TreeHost& host) : area_(area), host_(host) {
  g_object_set_data(G_OBJECT(area_), kTreeKey, this);
}

AccessibleTree::~AccessibleTree() {
  // The pending timer holds a plain pointer to this tree, so it must go before the tree does.
  if (idle_) g_source_remove(idle_);
  g_object_set_data(G_OBJECT(area_), kTreeKey, nullptr);
  std::function<void(std::vector<AtkObject*>&)> release = [&](std::vector<AtkObject*>& objects) {
    for (AtkObject* object : objects) {
      // Others may still hold references to these objects. Marking them defunct before the release
      // makes their later answers say that the control is gone. No signals are sent on this path.
      DataOf(object)->defunct = true;
      release(DataOf(object)->children);
      g_object_unref(object);
    }
    objects.clear();
  };
  release(top_);
}

void AccessibleTree::Created(AtkObject* root) {
  root_ = root;
  Update();
}

void AccessibleTree::ScheduleUpdate() {
  // One pending refresh is enough, since Update reads whatever the elements are when it runs.
  if (!root_ || idle_) return;
  // While frames follow each other (an animation, a scroll) the tree is refreshed at most once
  // a tenth of a second: what is read out does not change faster, and frames keep their time.
  const gint64 since = g_get_monotonic_time() - updated_at_;
  // If the last update was 40 ms ago, (100,000 - 40,000) / 1000 leaves 60 ms to wait. After 100 ms
  // or more the wait is 0, and the refresh still runs from the main loop at idle priority.
  const guint wait_ms =
      since >= kMinimumUpdateGap ? 0 : static_cast<guint>((kMinimumUpdateGap - since) / 1000);
  idle_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT_IDLE, wait_ms,
      [](gpointer self) -> gboolean {
        auto* tree = static_cast<AccessibleTree*>(self);
        // Cleared before Update, so that a request made during it can set a new timer. The source
        // is removed on return, and the destructor must not be left with its old id.
        tree->idle_ = 0;
        tree->Update();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void AccessibleTree::Update() {
  if (!root_) return;
  // Updates forced by Current are stamped as well, so they push back the next one to be scheduled.
  updated_at_ = g_get_monotonic_time();
  Element* root = host_.root_element();
  // Replaces the nodes, which ends the validity of pointers that Current returned earlier. Without
  // a root element the list is empty and Reconcile takes all the accessibles away.
  nodes_ = root ? BuildSemanticsTree(*root) : std::vector<SemanticsNode>();
  Reconcile(root_, top_, nodes_);
}

void AccessibleTree::Reconcile(AtkObject* parent, std::vector<AtkObject*>& objects,
                               const std::vector<SemanticsNode>& nodes) {
  // Builds the new list beside the old one. Until the swap further down, ATK questions about the
  // parent's children are still answered from the old list, which is what the removal signals
  // refer to.
  std::vector<AtkObject*> next;
  next.reserve(nodes.size());
  std::vector<bool> kept(objects.size(), false);
  std::vector<size_t> added;
  // The accessibles there were, by the render object they stand for.
  std::unordered_multimap<const RenderObject*, size_t> before;
  // A multimap, because several nodes may share one render object. The full id then tells them
  // apart.
  for (size_t i = 0; i < objects.size(); ++i) before.emplace(DataOf(objects[i])->node.id.render, i);
  for (const SemanticsNode& node : nodes) {
    AtkObject* object = nullptr;
    auto [first, last] = before.equal_range(node.id.render);
    for (auto it = first; it != last; ++it) {
      const size_t i = it->second;
      const Node* data = DataOf(objects[i]);
      // Equal ids are not enough, since a freed render object's address can be used again by a new
      // one. Two weak pointers of which neither orders before the other share one owner, which
      // shows that it is the same object.
      if (!kept[i] && data->node.id == node.id && !data->node.alive.owner_before(node.alive) &&
          !node.alive.owner_before(data->node.alive)) {
        kept[i] = true;
        object = objects[i];
        break;
      }
    }
    const bool fresh = object == nullptr;
    if (fresh) {
      const GType type = node.role == SemanticsRole::kEntry ? lumitrove_entry_accessible_get_type()
                                                            : lumitrove_node_accessible_get_type();
      // The reference from g_object_new belongs to the parent's list, and is given up when the
      // node is removed or the tree destroyed.
      object = ATK_OBJECT(g_object_new(type, nullptr));
      Node* data = DataOf(object);
      data->tree = this;
      data->tree_alive = alive_;
      atk_object_set_parent(object, parent);
      // Records the index in the new list, to be announced after the swap.
      added.push_back(next.size());
    }
    Apply(object, node, fresh);
    Reconcile(object, DataOf(object)->children, node.children);
    next.push_back(object);
  }
  // Removals are told at the indices the parent had, the last first; then additions.
  for (size_t i = objects.size(); i-- > 0;) {
    if (kept[i]) continue;
    AtkObject* gone = objects[i];
    Node* data = DataOf(gone);
    // Set before any signal goes out, so that a listener who asks for the states during it finds
    // the object defunct. The empty node list then removes its descendants in the same way, before
    // the object itself is announced as removed.
    data->defunct = true;
    Reconcile(gone, data->children, {});
    g_signal_emit_by_name(parent, "children-changed::remove", static_cast<gint>(i), gone);
    atk_object_notify_state_change(gone, ATK_STATE_DEFUNCT, TRUE);
    // The list's reference goes last, as both signals above still use the object.
    g_object_unref(gone);
  }
  // The swap comes before the additions, so a listener that asks for the child at the announced
  // index gets it. Going from A, B to A, X, B records index 1, and objects[1] is now X.
  objects = std::move(next);
  for (size_t i : added) {
    g_signal_emit_by_name(parent, "children-changed::add", static_cast<gint>(i), objects[i]);
    const Node* data = DataOf(objects[i]);
    // Apply returns early for fresh objects, so a focus or a live region's name that was there
    // from the start is told here, after the parent has announced the object.
    if (data->node.focused) atk_object_notify_state_change(objects[i], ATK_STATE_FOCUSED, TRUE);
    if (data->node.live && !data->node.name.empty()) {
      g_signal_emit_by_name(objects[i], "text-insert", 0,
                            static_cast<gint>(CharacterCount(data->node.name)),
                            data->node.name.c_str());
    }
  }
}

const SemanticsNode* AccessibleTree::Current(const SemanticsId& id) {
  // Updates at once, without the delay between scheduled refreshes. The result points into nodes_
  // and holds until the next Update; it is null if the id is no longer there.
  Update();
  return FindSemanticsNode(nodes_, id);
}

void AccessibleTree::Activate(const SemanticsId& id) {
  // Answered first: the tap may open a dialog or end the tree this call came through.
  std::weak_ptr<int> alive = alive_;
  // The closure keeps its own copy of the id and a weak token, so it can tell at its start whether
  // the tree has gone. GLib runs it once from the main loop, and the destroy function passed below
  // deletes it.
  auto* work = new std::function<void()>([this, alive, id] {
    if (alive.expired()) return;
    const SemanticsNode* node = Current(id);
    if (node && node->activate) node->activate();
    host_.RequestFrame();
  });
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      work, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The id is taken by value because callers pass the one stored in an accessible's node, which the
// Update inside Current can overwrite or free.
void AccessibleTree::Focus(SemanticsId id) {
  const SemanticsNode* node = Current(id);
  if (!node || !node->focus) return;
  // The drawing area has to hold the window's keyboard focus before one of the controls drawn on
  // it can use it.
  gtk_widget_grab_focus(area_);
  node->focus->RequestFocus();
  host_.RequestFrame();
}

void AccessibleTree::Edit(SemanticsId id, int start, int end, std::string text) {
  const SemanticsNode* node = Current(id);
  if (!node || !node->editor || node->read_only) return;
  // Through the editor's own input, so that its rules (one line, valid text) hold, at byte
  // offsets of the text it holds now: the accessible may have shown an older one.
  TextEditingController& controller = node->editor->controller();
  // In "né!" characters 1 to 2 become a selection of bytes 1 to 3. Equal offsets give an empty
  // selection, which is how InsertText names its place.
  controller.set_selection(
      {ByteOffset(controller.text(), start), ByteOffset(controller.text(), end)});
  node->editor->CommitText(text);
  host_.RequestFrame();
}

}  // namespace lumitrove::ui
