/*
 * Edits UTF-8 text held by a controller and draws it with its selection, caret and composed text.
 * Keys, input-method text and pointer gestures reach EditableTextState, which changes the
 * controller; its listeners then rebuild the state, and a fresh Config reaches RenderEditable,
 * which chooses between a new layout and a repaint. Composed text stays in the state until it is
 * committed, so the render object handles two kinds of offset: into the stored text, and into the
 * displayed text with the composition inserted at the caret. TextFieldState puts a themed box
 * around the editor and SelectableTextState reuses it read-only.
 */
#include "ui/toolkit/text/text_field.h"

#include <glib.h>
#include <pango/pango.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/tree/tree_host.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/theme.h"

namespace lumitrove::ui {

void TextEditingController::set_text(std::string text) {
  // The length is read before the move below empties the argument.
  const int end = static_cast<int>(text.size());
  Set(std::move(text), {end, end});
}

void TextEditingController::set_selection(TextSelection selection) { Set(text_, selection); }

// Both ends are forced into the text, so a selection of {5, 5} on "abc" becomes {3, 3}. The clamp
// works on bytes and does not look for character boundaries; callers pass offsets that already lie
// on one. An unchanged text and selection notify nobody, so a listener that writes the same value
// back does not loop.
void TextEditingController::Set(std::string text, TextSelection selection) {
  const int size = static_cast<int>(text.size());
  selection.base = std::clamp(selection.base, 0, size);
  selection.extent = std::clamp(selection.extent, 0, size);
  if (text == text_ && selection == selection_) return;
  text_ = std::move(text);
  selection_ = selection;
  // Notifies after both fields are stored, so a listener sees the new text together with its
  // matching selection.
  NotifyListeners();
}

namespace {

// The byte offsets at which a caret may stand: between user-perceived characters.
std::vector<int> CursorStops(const std::string& text) {
  const int chars = static_cast<int>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
  // Pango describes positions, not characters: n characters have n + 1 positions, the last being
  // the end of the text.
  std::vector<PangoLogAttr> attrs(chars + 1);
  pango_get_log_attrs(text.c_str(), static_cast<int>(text.size()), -1,
                      pango_language_from_string("ru"), attrs.data(), chars + 1);
  std::vector<int> stops;
  const char* p = text.c_str();
  for (int i = 0; i <= chars; ++i) {
    if (attrs[i].is_cursor_position) stops.push_back(static_cast<int>(p - text.c_str()));
    // The attributes are indexed by character while the stops are byte offsets, so the pointer
    // advances in step with i. It stays put after the last character, where it already marks the
    // end.
    if (i < chars) p = g_utf8_next_char(p);
  }
  return stops;
}

// The longest start of `text` of at most `bytes` bytes that ends between user-perceived
// characters. Only the few bytes after the cut decide where a character ends there, so a huge
// text is never segmented whole.
std::string_view FittingPrefix(std::string_view text, int bytes) {
  // Replace passes a negative count when the text it keeps is already over the limit; nothing fits
  // then.
  if (bytes <= 0) return {};
  if (text.size() <= static_cast<size_t>(bytes)) return text;
  constexpr size_t kLookahead = 64;
  std::string window(text.substr(0, static_cast<size_t>(bytes) + kLookahead));
  if (window.size() < text.size()) {
    // The window may end inside a code point: it ends before that one.
    window.resize(static_cast<size_t>(
        g_utf8_find_prev_char(window.data(), window.data() + window.size()) - window.data()));
  }
  // The boundary search is strict, so bytes + 1 lets a cut at exactly `bytes` count. With "aé" (3
  // bytes) and a limit of 2 the stops are 0, 1 and 3; the last one below 3 is 1, which leaves "a".
  return text.substr(0, static_cast<size_t>(PreviousCharacterBoundary(window, bytes + 1)));
}

}  // namespace

// The first stop strictly after the offset, or the text's end if there is none. In "aé" the stops
// are 0, 1 and 3, so 1 leads to 3. Each call segments the whole text.
int NextCharacterBoundary(const std::string& text, int offset) {
  for (int stop : CursorStops(text)) {
    if (stop > offset) return stop;
  }
  return static_cast<int>(text.size());
}

// The last stop strictly before the offset, or 0 at the start of the text. In "aé" offset 3 leads
// to 1.
int PreviousCharacterBoundary(const std::string& text, int offset) {
  int previous = 0;
  for (int stop : CursorStops(text)) {
    if (stop >= offset) break;
    previous = stop;
  }
  return previous;
}

class RenderEditable final : public RenderObject {
 public:
  // Everything the editor shows. Set compares it field by field with the last one, so a new field
  // that affects the layout must also be added to the relayout test there.
  struct Config {
    std::string text;
    std::string preedit;
    TextSelection selection;
    TextStyle style;
    Color cursor, highlight;
    std::optional<int> max_lines;
    int min_lines = 1;
    bool focused = false;
    TextAlign align = TextAlign::kStart;
    friend bool operator==(const Config&, const Config&) = default;
  };

  void Set(const Config& c) {
    if (c == config_ && layout_) return;
    // Colours, focus and a plain selection change leave the glyphs where they are and need a
    // repaint only. While text is being composed the selection matters too, because the
    // composition is inserted at its extent and moving it changes the displayed string.
    const bool relayout = !layout_ || c.text != config_.text || c.preedit != config_.preedit ||
                          !(c.style == config_.style) || c.max_lines != config_.max_lines ||
                          c.min_lines != config_.min_lines || c.align != config_.align ||
                          (!c.preedit.empty() && c.selection != config_.selection);
    config_ = c;
    if (relayout) {
      // Until PerformLayout builds a new layout, the pointer stays null and hit testing, caret and
      // painting return early instead of using stale positions.
      layout_.reset();
      MarkNeedsLayout();
    } else {
      // No layout pass follows here, so the scroll offset is brought up to date directly.
      ScrollToCaret();
      MarkNeedsPaint();
    }
  }

  // A byte offset of the text (not counting text being composed) for a local point.
  int OffsetAt(Offset local) const {
    if (!layout_) return 0;
    const int at = layout_->OffsetForPosition(local + Offset{scroll_, 0});
    const int caret = config_.selection.extent;
    const int pre = static_cast<int>(config_.preedit.size());
    // With "abcd", the caret at 2 and "xy" being composed, "abxycd" is displayed. A hit at 1 stays
    // 1, a hit at 3 inside the composition gives max(3 - 2, 2) = 2, and a hit at 5 becomes 3.
    if (pre == 0 || at <= caret) return std::min(at, static_cast<int>(config_.text.size()));
    return std::clamp(at - pre, caret, static_cast<int>(config_.text.size()));
  }

  // In local coordinates with the sideways scroll taken off, and placed after any composed text.
  // Empty while there is no layout.
  Rect CaretRect() const {
    if (!layout_) return {};
    const int caret = config_.selection.extent + static_cast<int>(config_.preedit.size());
    return layout_->CaretRect(caret).Shift({-scroll_, 0});
  }

  void Paint(PaintContext& context, Offset offset) override {
    if (!layout_) return;
    Canvas& canvas = context.canvas();
    canvas.Save();
    // The caret is 1.5 wide and centred on its position, so at the left edge it reaches 0.75
    // outside the box; the extra pixel keeps it from being cut.
    canvas.ClipRect(Rect::FromOriginSize(offset, size()).Inflate(1));
    const Offset at = offset - Offset{scroll_, 0};
    // The highlight is drawn before the text so that the glyphs stay on top of it.
    if (!config_.selection.collapsed()) {
      // The qualifier is needed because this method's own name hides the Paint type.
      ui::Paint p;
      p.color = config_.highlight;
      for (const Rect& r : layout_->SelectionRects(DisplayOffset(config_.selection.Start()),
                                                   DisplayOffset(config_.selection.end()))) {
        canvas.DrawRect(r.Shift(at), p);
      }
    }
    canvas.DrawText(*layout_, at);
    // Composed text is underlined by a strip one pixel high along the bottom of each rectangle, so
    // a composition that wraps is marked on each of its lines.
    if (!config_.preedit.empty()) {
      const int start = config_.selection.extent;
      for (const Rect& r :
           layout_->SelectionRects(start, start + static_cast<int>(config_.preedit.size()))) {
        ui::Paint p;
        p.color = config_.style.color.value_or(Color(0xFF000000));
        canvas.DrawRect(Rect{r.left, r.bottom - 1, r.right, r.bottom}.Shift(at), p);
      }
    }
    if (config_.focused) {
      ui::Paint p;
      p.color = config_.cursor;
      const Rect c =
          layout_->CaretRect(config_.selection.extent + static_cast<int>(config_.preedit.size()));
      canvas.DrawRect(Rect::FromLTWH(c.left - 0.75, c.top, 1.5, c.height()).Shift(at), p);
    }
    canvas.Restore();
  }

 protected:
  void PerformLayout() override {
    const BoxConstraints& c = constraints();
    const bool single = config_.max_lines == 1;
    // Layout runs on a copy with the composition inserted; the stored text and the controller's
    // offsets are unaffected.
    std::string shown = config_.text;
    const int caret = std::clamp(config_.selection.extent, 0, static_cast<int>(shown.size()));
    shown.insert(static_cast<size_t>(caret), config_.preedit);
    layout_ = std::make_unique<TextLayout>(
        TextSpan{.text = shown, .style = config_.style}, TextStyle{},
        TextLayoutOptions{.align = config_.align, .soft_wrap = !single});
    // A bounded width is filled completely. Otherwise the text's own width is used plus 2, the
    // same margin ScrollToCaret keeps to the right of the caret.
    const double width = c.HasBoundedWidth() ? c.max_width : layout_->max_intrinsic_width() + 2;
    // A single line is laid out without an upper width, so it can grow past the box and be
    // scrolled; other editors wrap at the box width.
    layout_->Layout(single ? std::max(width, 0.0) : width, single ? kInfinity : width);
    // Alignment needs a paragraph exactly as wide as the box, so the width is pinned from both
    // sides.
    if (single && config_.align != TextAlign::kStart) layout_->Layout(width, width);
    // A lone space in the same style measures the height of one line, independent of what the text
    // contains.
    TextLayout one(TextSpan{.text = " ", .style = config_.style}, TextStyle{}, {});
    one.Layout(0, kInfinity);
    const double line = one.size().height;
    const int lines = std::max(1, layout_->line_count());
    const int shown_lines =
        std::clamp(lines, config_.min_lines, config_.max_lines ? *config_.max_lines : lines);
    set_size(c.Constrain({width, std::max(line * shown_lines, single ? line : 0.0)}));
    // Must follow set_size, since the scroll range is computed from the new width.
    ScrollToCaret();
  }

 private:
  // Maps an offset in the stored text to the displayed one. With the caret at 2 and two composed
  // bytes, 3 becomes 5, while 2 stays in front of the composition.
  int DisplayOffset(int text_offset) const {
    return text_offset > config_.selection.extent
               ? text_offset + static_cast<int>(config_.preedit.size())
               : text_offset;
  }
  // A single line scrolls sideways so the caret stays in view.
  void ScrollToCaret() {
    // An unset max_lines also compares unequal to 1, so editors without a limit take this branch.
    if (!layout_ || config_.max_lines != 1) {
      scroll_ = 0;
      return;
    }
    const Rect caret =
        layout_->CaretRect(config_.selection.extent + static_cast<int>(config_.preedit.size()));
    const double w = size().width;
    // Scrolls just far enough to leave 2 pixels after the caret. In a box 100 wide, a caret at 150
    // moves the scroll from 0 to 52, which shows it at 98; a caret at 30 then pulls the scroll
    // back to 30.
    if (caret.left - scroll_ > w - 2) scroll_ = caret.left - w + 2;
    if (caret.left - scroll_ < 0) scroll_ = caret.left;
    // Deleting text lowers the upper limit, so a line that has become shorter slides back instead
    // of leaving a gap on the right. A line that fits the box ends up at 0.
    scroll_ = std::clamp(scroll_, 0.0, std::max(0.0, layout_->max_intrinsic_width() - w + 2));
  }

  Config config_;
  // Null before the first layout and between a change that needs one and the next PerformLayout.
  std::unique_ptr<TextLayout> layout_;
  double scroll_ = 0;
};

namespace {

struct Editable {
  RenderEditable::Config config;
  using RenderType = RenderEditable;
  // Passes the config on unconditionally; Set itself works out whether anything has to be redone.
  void UpdateRenderObject(BuildContext&, RenderEditable& r) const { r.Set(config); }
};

}  // namespace

void EditableTextState::InitState() { Listen(); }

// Remembers which objects were subscribed to, because controller() and focus() follow the widget
// and may return others after an update. The callbacks capture this state, so Unlisten has to run
// before it goes away.
void EditableTextState::Listen() {
  listened_controller_ = &controller();
  listened_focus_ = &focus();
  controller_listener_ = listened_controller_->AddListener([this] { SetState(); });
  focus_listener_ = listened_focus_->AddListener([this] { FocusChanged(); });
}

// Works on the remembered pointers, not on the current widget's. Clearing them makes a repeated
// call harmless.
void EditableTextState::Unlisten() {
  if (listened_controller_) listened_controller_->RemoveListener(controller_listener_);
  if (listened_focus_) listened_focus_->RemoveListener(focus_listener_);
  listened_controller_ = nullptr;
  listened_focus_ = nullptr;
}

void EditableTextState::DidUpdateWidget(const EditableText&) {
  if (listened_controller_ != &controller() || listened_focus_ != &focus()) {
    Unlisten();
    Listen();
  }
  // An editor that is disabled while focused gives up the focus. By now the listeners are attached
  // to the current node, so FocusChanged is called for the right one.
  if (!widget().enabled && focus().has_focus()) focus().Unfocus();
}

void EditableTextState::Dispose() {
  Unlisten();
  TreeHost* host = context().host();
  // The host keeps a plain pointer to its client, so it must let go of this state. The comparison
  // leaves alone another editor that has registered since.
  if (host->text_input_client() == this) host->SetTextInputClient(nullptr);
}

void EditableTextState::FocusChanged() {
  if (!mounted()) return;
  TreeHost* host = context().host();
  // A read-only editor can hold the focus for selecting and copying, but does not register for
  // input-method text.
  if (focus().has_focus() && !widget().read_only) {
    // If another editor has already become the client when this one loses focus, the test in the
    // second branch keeps this one from disconnecting it.
    host->SetTextInputClient(this);
  } else if (host->text_input_client() == this) {
    preedit_.clear();
    host->SetTextInputClient(nullptr);
  }
  SetState();
}

// The path for typed, pasted and deleted text alike: the range is replaced, the caret lands after
// the insertion and on_changed is called. Setting the controller directly notifies its listeners
// but does not reach on_changed.
void EditableTextState::Replace(TextSelection range, const std::string& with) {
  TextEditingController& c = controller();
  std::string text = c.text();
  const int start = std::clamp(range.Start(), 0, static_cast<int>(text.size()));
  const int end = std::clamp(range.end(), 0, static_cast<int>(text.size()));
  std::string_view inserted = with;
  if (widget().max_length) {
    // The limit applies to the result, so replaced bytes free their room: 8 bytes with 2 selected
    // and a limit of 10 keep 6, which leaves 4 for the insertion. If nothing fits, the selected
    // range is still removed.
    const int kept = static_cast<int>(text.size()) - (end - start);
    inserted = FittingPrefix(with, *widget().max_length - kept);
  }
  text.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), inserted);
  const int caret = start + static_cast<int>(inserted.size());
  c.Set(text, {caret, caret});
  if (widget().on_changed) widget().on_changed(c.text());
}

void EditableTextState::CommitText(const std::string& text) {
  if (widget().read_only || !widget().enabled) return;
  // The committed text takes the place of the composition, which would otherwise be displayed next
  // to it.
  preedit_.clear();
  std::string clean = text;
  // A single line never takes a line break (pasted or typed): it would hide the rest.
  if (widget().max_lines == 1)
    std::erase_if(clean, [](char ch) { return ch == '\n' || ch == '\r'; });
  // Input that is not valid UTF-8 is dropped as a whole, since the character stepping and the
  // layout work on valid text.
  if (!g_utf8_validate(clean.c_str(), static_cast<gssize>(clean.size()), nullptr)) return;
  Replace(controller().selection(), clean);
}

void EditableTextState::SetPreedit(const std::string& text, int cursor_bytes) {
  // Limits the composed text on its own; the stored text is counted when Replace inserts the
  // committed result.
  preedit_ = widget().max_length ? std::string(FittingPrefix(text, *widget().max_length)) : text;
  preedit_cursor_ = std::min(cursor_bytes, static_cast<int>(preedit_.size()));
  SetState();
}

// The extent is the moving end and the base the fixed one: extending {2, 2} to 5 gives {2, 5}, and
// moving without extending gives {5, 5}.
void EditableTextState::MoveCaret(int to, bool extend) {
  TextSelection s = controller().selection();
  s.extent = to;
  if (!extend) s.base = to;
  controller().set_selection(s);
}

// Returns true for a key the editor claims, even when it changes nothing, such as Backspace at the
// start or in a read-only editor. Keys it has no use for return false.
bool EditableTextState::HandleKey(const KeyEvent& e) {
  if (e.type != KeyEvent::Type::kDown || !widget().enabled || !focus().has_focus()) return false;
  TextEditingController& c = controller();
  // A reference to the controller's live text, so it shows the new content once Replace has run;
  // sel is a copy and keeps the old offsets.
  const std::string& text = c.text();
  const TextSelection sel = c.selection();
  const bool editable = !widget().read_only;
  if (e.control) {
    switch (e.key) {
      case 'a':
      case 'A':
        c.set_selection({0, static_cast<int>(text.size())});
        return true;
      case 'c':
      case 'C':
      case 'x':
      case 'X':
        if (sel.collapsed()) return true;
        // Copied before the cut below removes the range. In a read-only editor a cut amounts to a
        // copy.
        context().host()->platform().SetClipboardText(text.substr(
            static_cast<size_t>(sel.Start()), static_cast<size_t>(sel.end() - sel.Start())));
        if ((e.key == 'x' || e.key == 'X') && editable) Replace(sel, "");
        return true;
      case 'v':
      case 'V': {
        if (!editable) return true;
        // The clipboard may answer after the editor has left the tree, so the callback holds the
        // state alive and checks that it is still mounted. The text then goes through CommitText
        // and gets the same filtering as typed input.
        auto alive = KeepAlive<EditableTextState>();
        context().host()->platform().GetClipboardText([alive](std::optional<std::string> pasted) {
          if (alive->mounted() && pasted) alive->CommitText(*pasted);
        });
        return true;
      }
      default:
        // Other control combinations go on to the switch below, so Control with an arrow key moves
        // like the arrow alone.
        break;
    }
  }
  switch (e.key) {
    case keys::kBackspace:
      if (!editable) return true;
      if (!sel.collapsed()) {
        Replace(sel, "");
      } else if (sel.extent > 0) {
        Replace({PreviousCharacterBoundary(text, sel.extent), sel.extent}, "");
      }
      return true;
    case keys::kDelete:
      if (!editable) return true;
      if (!sel.collapsed()) {
        Replace(sel, "");
      } else if (sel.extent < static_cast<int>(text.size())) {
        Replace({sel.extent, NextCharacterBoundary(text, sel.extent)}, "");
      }
      return true;
    case keys::kLeft:
      // Without Shift an existing selection collapses to its near edge rather than moving by a
      // character: for {2, 5}, Left goes to 2 and Right to 5.
      if (!sel.collapsed() && !e.shift) {
        MoveCaret(sel.Start(), false);
      } else {
        MoveCaret(PreviousCharacterBoundary(text, sel.extent), e.shift);
      }
      return true;
    case keys::kRight:
      if (!sel.collapsed() && !e.shift) {
        MoveCaret(sel.end(), false);
      } else {
        MoveCaret(NextCharacterBoundary(text, sel.extent), e.shift);
      }
      return true;
    case keys::kHome:
      MoveCaret(0, e.shift);
      return true;
    case keys::kEnd:
      MoveCaret(static_cast<int>(text.size()), e.shift);
      return true;
    case keys::kReturn:
    case keys::kKeypadEnter:
      // Return breaks the line in an editable multi-line editor, which therefore does not submit
      // by this key; otherwise it submits.
      if (widget().max_lines != 1 && editable) {
        Replace(sel, "\n");
      } else if (widget().on_submitted) {
        widget().on_submitted(text);
      }
      return true;
    default:
      return false;
  }
}

namespace {

// The editor's own render object, below the focus and gesture layers.
RenderEditable* EditableRenderOf(const Element& e) {
  RenderObject* r = e.render_object();
  while (r && !dynamic_cast<RenderEditable*>(r)) {
    RenderObject* next = nullptr;
    // Keeps the last child visited, which is enough because the layers above the editor form a
    // chain of single children.
    r->VisitChildren([&next](RenderObject& c) { next = &c; });
    r = next;
  }
  // The loop ends at a match or at null, so the static cast needs no second check.
  return static_cast<RenderEditable*>(r);
}

}  // namespace

int EditableTextState::OffsetAt(Offset global) const {
  RenderEditable* r = EditableRenderOf(context());
  if (!r) return 0;
  return r->OffsetAt(r->GlobalToLocal().Apply(global));
}

WidgetRef EditableTextState::Build(BuildContext&) {
  const EditableText& w = widget();
  TextEditingController& c = controller();
  focus().can_request_focus = w.enabled;
  if (focus().has_focus() && !w.read_only) {
    if (RenderEditable* r = EditableRenderOf(context())) {
      const Rect caret = r->CaretRect();
      // The input method wants the caret in global coordinates, so the transform is inverted. If
      // it has no inverse, no position is sent.
      const auto inverse = r->GlobalToLocal().Inverted();
      if (inverse) {
        const Offset a = inverse->Apply(caret.origin());
        context().host()->platform().SetTextInputCaret(Rect::FromOriginSize(a, caret.size()));
      }
    }
  }
  // Filled by position, so the order must match Config's fields; the two neighbouring colours
  // could be swapped without a compile error.
  RenderEditable::Config config{c.text(),    preedit_,       c.selection(),
                                w.style,     w.cursor_color, w.selection_color,
                                w.max_lines, w.min_lines,    focus().has_focus() && !w.read_only,
                                w.align};
  return Focus{
      .child = GestureDetector{
          .child = Editable{.config = config},
          .on_tap_down =
              [this](const TapDetails& d) {
                if (!widget().enabled) return;
                focus().RequestFocus();
                const int at = OffsetAt(d.global_position);
                // The pressed position becomes the fixed end of a selection that a drag may
                // extend.
                drag_anchor_ = at;
                controller().set_selection({at, at});
              },
          .drag_axis = w.max_lines == 1 ? std::optional<Axis>(Axis::kHorizontal) : std::nullopt,
          .on_drag_start =
              [this](const DragDetails& d) {
                if (widget().enabled) drag_anchor_ = OffsetAt(d.global_position);
              },
          .on_drag_update =
              [this](const DragDetails& d) {
                if (!widget().enabled) return;
                // Dragging left of the anchor gives a base greater than the extent; Start() and
                // end() put them in order where a range is needed.
                controller().set_selection({drag_anchor_, OffsetAt(d.global_position)});
              },
          .behavior = HitTestBehavior::kOpaque},
      .node = &focus(),
      .on_key = [this](const KeyEvent& e) { return HandleKey(e); },
      .autofocus = w.autofocus};
}

WidgetRef TextFieldState::Build(BuildContext& context) {
  const TextField& w = widget();
  const ThemeData& theme = Theme::Of(context);
  const InputTheme& input = theme.input;
  // A disabled field keeps its box; what it holds and its outline take the disabled colours.
  const Color disabled = theme.color_scheme.disabled_content();
  TextStyle base = DefaultTextStyle::Of(context).Merge(w.style);
  if (!w.enabled) base.color = disabled;
  FocusNode* node = &focus();
  TextEditingController* controller = &this->controller();
  const bool focused = node->has_focus();
  const bool empty = controller->text().empty();
  const bool has_error = !w.decoration.error.empty();
  // An error outranks the disabled state, which outranks focus.
  const Color border = has_error    ? theme.color_scheme.error
                       : !w.enabled ? theme.color_scheme.disabled_outline()
                       : focused    ? input.focused_border
                                    : input.border;
  const double border_width = focused || has_error ? input.focused_border_width : 1;
  const Color muted =
      !w.enabled ? disabled
                 : input.muted.value_or(base.color->WithOpacity(base.color->opacity() * 0.6));

  std::vector<WidgetRef> column;
  // The label sits above the editor while the field has focus or text; otherwise it lies in the
  // editor's place.
  const bool floating = !w.decoration.label.empty() && (focused || !empty);
  if (floating) {
    column.push_back(Text{.text = w.decoration.label,
                          .style = {.color = focused ? input.focused_border : muted, .size = 12},
                          .max_lines = 1,
                          .overflow = TextOverflow::kEllipsis});
  }
  std::vector<WidgetRef> stack;
  // While the label lies over the empty editor it takes the hint's place, so a labelled field
  // shows its hint only once focused.
  if (empty && !focused && !w.decoration.label.empty()) {
    stack.push_back(Text{.text = w.decoration.label,
                         .style = base.Merge({.color = muted}),
                         .max_lines = 1,
                         .overflow = TextOverflow::kEllipsis});
  } else if (empty && !w.decoration.hint.empty()) {
    stack.push_back(Text{.text = w.decoration.hint,
                         .style = base.Merge({.color = muted}),
                         .max_lines = 1,
                         .overflow = TextOverflow::kEllipsis});
  }
  // The editor gets this state's controller and node, so both states listen to the same objects
  // and the label and border follow what is typed.
  stack.push_back(EditableText{.controller = controller,
                               .focus_node = node,
                               .style = base,
                               .cursor_color = theme.selection.cursor,
                               .selection_color = theme.selection.selection,
                               .max_lines = w.max_lines,
                               .min_lines = w.min_lines,
                               .max_length = w.max_length,
                               .read_only = w.read_only,
                               .enabled = w.enabled,
                               .autofocus = w.autofocus,
                               .on_changed = w.on_changed,
                               .on_submitted = w.on_submitted,
                               .key = "editable"});
  // Keyed, so that the label floating above it on focus keeps the editor (and its input method).
  column.push_back(Stack{.children = stack, .alignment = Alignment::CenterLeft(), .key = "editor"});
  std::vector<WidgetRef> row;
  if (w.decoration.prefix_icon) {
    row.push_back(
        Padding{.padding = {0, 0, 12, 0},
                .child = Icon{.icon = *w.decoration.prefix_icon, .size = 22, .color = muted}});
  }
  row.push_back(Expanded{.child = Column{.children = column,
                                         .cross_axis_alignment = CrossAxisAlignment::kStretch,
                                         .main_axis_size = MainAxisSize::kMin}});
  // A press anywhere on the box focuses the editor.
  std::vector<WidgetRef> outer{GestureDetector{
      .child = Container{.child = Row{.children = row},
                         .padding = input.content_padding,
                         .decoration =
                             BoxDecoration{.color = input.fill,
                                           .border = Border::All(border, border_width),
                                           .border_radius = BorderRadius::Circular(input.radius)}},
      .on_tap_down =
          [node, enabled = w.enabled](const TapDetails&) {
            // Asks for focus only and leaves the selection where it was, unlike a press on the
            // editor itself, which places the caret.
            if (enabled) node->RequestFocus();
          },
      // The label and padding paint nothing that takes a press themselves.
      .behavior = HitTestBehavior::kOpaque}};
  // An error replaces the helper text. Both choices are fields of the widget, so the reference
  // binds without a copy.
  const std::string& below = has_error ? w.decoration.error : w.decoration.helper;
  if (!below.empty()) {
    // A named style: g++ 12 at -O3 takes the family of a braced temporary style for
    // uninitialised (-Wmaybe-uninitialized).
    TextStyle below_style;
    below_style.color = has_error ? theme.color_scheme.error : muted;
    below_style.size = 12;
    outer.push_back(Padding{.padding = {12, 6, 12, 0},
                            .child = Text{.text = below,
                                          .style = below_style,
                                          .max_lines = has_error ? 4 : 3,
                                          .overflow = TextOverflow::kEllipsis,
                                          .key = has_error ? "field-error" : "field-helper"}});
  }
  return Column{.children = outer,
                .cross_axis_alignment = CrossAxisAlignment::kStretch,
                .main_axis_size = MainAxisSize::kMin};
}

// A read-only editor draws no caret and takes no input-method text, yet selection, select-all and
// copying keep working. With no line limit the text wraps at the available width.
WidgetRef SelectableTextState::Build(BuildContext& context) {
  const ThemeData& theme = Theme::Of(context);
  return EditableText{.controller = &controller_,
                      .style = DefaultTextStyle::Of(context).Merge(widget().style),
                      .cursor_color = theme.selection.cursor,
                      .selection_color = theme.selection.selection,
                      .max_lines = std::nullopt,
                      .read_only = true};
}

}  // namespace lumitrove::ui
