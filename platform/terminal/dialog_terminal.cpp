// Terminal presentation: the dialog drawn from its resource with curses, and
// the keyboard handling of the 16-bit platform's dialog manager.
//
// Layout: dialog units are mapped to character cells, 3.3 units per column
// and 6 per row. That is wider and taller than the font's 4 x 8 units, so
// that every text with its "( ) " or "[ ] " mark fits the width the
// resource gives it and controls 4 units apart vertically stay on separate
// rows. Group boxes end one cell short of their right edge, so that boxes
// side by side keep the resource's gap; push buttons are boxes over the
// rows their height covers. A disabled control is drawn dim, or where the
// terminal has no dim attribute, with its mark's brackets as dashes
// ("-x-", "- -", which the key help explains). The screen's last line holds
// a key help.
#include "platform/terminal/dialog_terminal.h"

#include <curses.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dialog.h"

namespace {

constexpr int kEscape = 27;
constexpr int kCtrlW = 23;
constexpr int kTab = 9;
// Escape followed by nothing within this time is the Esc key itself; with a
// key it is Alt plus that key.
constexpr int kAltWaitMs = 60;
// Consecutive read failures after which the terminal is taken as gone.
constexpr int kMaxReadFailures = 50;

int Col(int x_units) { return x_units * 10 / 33; }
int Row(int y_units) { return y_units / 6; }

// Module state of the terminal presentation during one run.
struct TerminalState {
  FILE* in = nullptr;
  FILE* out = nullptr;
  SCREEN* screen = nullptr;
  WINDOW* frame = nullptr;  // the dialog window, caption bar included
  int top = 0, left = 0;    // screen position of frame
  int focus = -1;           // index of the control with the focus
  bool dropped = false;     // the list's drop-down is open
  int highlight = 0;        // highlighted entry in the open drop-down
  int list_top = 0;         // first entry shown in the drop-down
  int cursor_row = 0;       // where the focused control is drawn (frame cells)
  int cursor_col = 0;
  bool has_dim = true;      // the terminal shows the dim attribute
};
TerminalState g_term;

// Frame rows: 0 top border, 1 caption bar, 2.. client area, last bottom border.
constexpr int kClientTop = 2;
constexpr int kClientLeft = 1;

int FrameHeight(const DialogTemplate& d) { return Row(d.cy) + kClientTop + 2; }
int FrameWidth(const DialogTemplate& d) { return Col(d.cx) + kClientLeft + 2; }

const DialogControl& At(const DialogSession& s, int index) {
  return s.controls[static_cast<size_t>(index)];
}

bool TakesFocus(const DialogControl& c) {
  switch (c.item->kind) {
    case ControlKind::kGroupBox:
    case ControlKind::kStaticLeft:
      return false;
    default:
      return c.enabled;
  }
}

bool IsRadio(const DialogControl& c) { return c.item->kind == ControlKind::kAutoRadioButton; }
bool IsPush(const DialogControl& c) {
  return c.item->kind == ControlKind::kPushButton || c.item->kind == ControlKind::kDefPushButton;
}

// The control a Tab stop at index stands for: a radio group is entered at its
// checked button (or its first enabled one when none is checked).
int GroupEntry(const DialogSession& s, int index) {
  if (!IsRadio(At(s, index))) return index;
  int first = 0, end = 0;
  DialogGroupRange(s, index, &first, &end);
  int fallback = -1;
  for (int i = first; i < end; ++i) {
    const DialogControl& c = At(s, i);
    if (!IsRadio(c) || !c.enabled) continue;
    if (c.checked != 0) return i;
    if (fallback < 0) fallback = i;
  }
  return fallback < 0 ? index : fallback;
}

// Is index a stop of the Tab order: a tab-stop control, or the first
// enabled radio button of its group (which stands for the whole group)?
bool IsStop(const DialogSession& s, int index) {
  const DialogControl& c = At(s, index);
  if (!TakesFocus(c)) return false;
  if ((c.item->marks & kMarkTabStop) != 0) return true;
  if (!IsRadio(c)) return false;
  int first = 0, end = 0;
  DialogGroupRange(s, index, &first, &end);
  for (int i = first; i < index; ++i) {
    if (IsRadio(At(s, i)) && At(s, i).enabled) return false;
  }
  return true;
}

// Same stop: two indexes in one radio group count as one stop.
bool SameStop(const DialogSession& s, int a, int b) {
  if (a == b) return true;
  if (a < 0 || b < 0 || !IsRadio(At(s, a)) || !IsRadio(At(s, b))) return false;
  int first = 0, end = 0;
  DialogGroupRange(s, a, &first, &end);
  return b >= first && b < end;
}

int NextStop(const DialogSession& s, int from, int step) {
  int n = static_cast<int>(s.controls.size());
  if (n == 0) return -1;
  int i = from < 0 ? (step > 0 ? -1 : 0) : from;
  for (int tries = 0; tries < n; ++tries) {
    i = ((i + step) % n + n) % n;
    if (IsStop(s, i) && !SameStop(s, i, from)) return GroupEntry(s, i);
  }
  return from >= 0 && TakesFocus(At(s, from)) ? from : -1;
}

// Keeps the focus on something that can take it (a control may have been
// disabled by the dialog procedure).
void FixFocus(const DialogSession& s) {
  if (g_term.focus >= 0 && TakesFocus(At(s, g_term.focus))) return;
  g_term.focus = NextStop(s, -1, 1);
}

// ---- Drawing ----------------------------------------------------------------

// Draws text at (row, col) of the frame, no wider than width, with its
// mnemonic letter underlined.
void PutLabel(int row, int col, const char* text, int width, attr_t attrs) {
  int mnemonic = -1;
  std::string shown = DialogShownText(text, &mnemonic);
  if (width >= 0 && static_cast<int>(shown.size()) > width)
    shown.resize(static_cast<size_t>(width));
  for (size_t i = 0; i < shown.size(); ++i) {
    attr_t a = attrs | (static_cast<int>(i) == mnemonic ? A_UNDERLINE : 0);
    mvwaddch(g_term.frame, row, col + static_cast<int>(i),
             static_cast<chtype>(static_cast<unsigned char>(shown[i])) | a);
  }
}

void PutText(int row, int col, const std::string& text, attr_t attrs) {
  wattrset(g_term.frame, attrs);
  mvwaddstr(g_term.frame, row, col, text.c_str());
  wattrset(g_term.frame, A_NORMAL);
}

// Lines are plain ASCII: the line-drawing character set is not shown by every
// terminal (or by a captured pane), and no locale is set for wide characters.
void DrawBox(int top, int left, int bottom, int right) {
  WINDOW* w = g_term.frame;
  mvwaddch(w, top, left, '+');
  mvwaddch(w, top, right, '+');
  mvwaddch(w, bottom, left, '+');
  mvwaddch(w, bottom, right, '+');
  for (int c = left + 1; c < right; ++c) {
    mvwaddch(w, top, c, '-');
    mvwaddch(w, bottom, c, '-');
  }
  for (int r = top + 1; r < bottom; ++r) {
    mvwaddch(w, r, left, '|');
    mvwaddch(w, r, right, '|');
  }
}

std::string Padded(const std::string& text, int width) {
  std::string out = text;
  if (static_cast<int>(out.size()) > width) out.resize(static_cast<size_t>(std::max(width, 0)));
  out.resize(static_cast<size_t>(std::max(width, 0)), ' ');
  return out;
}

// A mark as drawn: where the terminal cannot dim a disabled control, its
// brackets (the first and third character) become dashes.
std::string Mark(std::string mark, bool enabled) {
  if (enabled || g_term.has_dim) return mark;
  if (mark.size() == 1) return "-";
  mark[0] = '-';
  if (mark.size() >= 3) mark[2] = '-';
  return mark;
}

// Rows a push button covers: its height in rows, at least one.
int ButtonRows(const DialogItemTemplate& t) { return std::max(1, Row(t.y + t.cy) - Row(t.y)); }

void DrawControl(const DialogSession& s, int index) {
  const DialogControl& c = At(s, index);
  const DialogItemTemplate& t = *c.item;
  int row = kClientTop + Row(t.y);
  int col = kClientLeft + Col(t.x);
  int width = Col(t.x + t.cx) - Col(t.x);
  bool focused = index == g_term.focus;
  attr_t base = c.enabled ? A_NORMAL : A_DIM;
  attr_t text_attr = base | (focused ? A_REVERSE : A_NORMAL);
  if (focused) {
    g_term.cursor_row = row;
    g_term.cursor_col = col;
  }
  switch (t.kind) {
    case ControlKind::kGroupBox: {
      int bottom = kClientTop + Row(t.y + t.cy);
      int right = kClientLeft + Col(t.x + t.cx) - 1;
      wattrset(g_term.frame, base);
      DrawBox(row, col, bottom, right);
      wattrset(g_term.frame, A_NORMAL);
      PutLabel(row, col + 1, t.text, right - col - 1, base);
      break;
    }
    case ControlKind::kStaticLeft:
      PutLabel(row, col, t.text, -1, base);
      break;
    case ControlKind::kAutoRadioButton:
      PutText(row, col, Mark(c.checked != 0 ? "(*) " : "( ) ", c.enabled), base);
      PutLabel(row, col + 4, t.text, -1, text_attr);
      if (focused) g_term.cursor_col = col + 1;
      break;
    case ControlKind::kAutoCheckBox:
      PutText(row, col, Mark(c.checked != 0 ? "[x] " : "[ ] ", c.enabled), base);
      PutLabel(row, col + 4, t.text, -1, text_attr);
      if (focused) g_term.cursor_col = col + 1;
      break;
    case ControlKind::kPushButton:
    case ControlKind::kDefPushButton: {
      // A box over the button's rows (the default button's edges doubled),
      // its text on the middle row.
      bool is_default = t.kind == ControlKind::kDefPushButton;
      int rows = ButtonRows(t);
      int face_row = row + (rows - 1) / 2;
      int mnemonic = -1;
      std::string shown = DialogShownText(t.text, &mnemonic);
      int inner = std::max(width - 2, static_cast<int>(shown.size()));
      int pad = (inner - static_cast<int>(shown.size())) / 2;
      attr_t a = text_attr | (is_default ? A_BOLD : A_NORMAL);
      wattrset(g_term.frame, base);
      if (rows >= 3) {
        DrawBox(row, col, row + rows - 1, col + inner + 1);
        if (is_default) {
          for (int x = col + 1; x <= col + inner; ++x) {
            mvwaddch(g_term.frame, row, x, '=');
            mvwaddch(g_term.frame, row + rows - 1, x, '=');
          }
        }
      }
      wattrset(g_term.frame, A_NORMAL);
      const char* edges = rows >= 3 ? "||" : is_default ? "<>" : "[]";
      std::string left = Mark(std::string(1, edges[0]), c.enabled);
      std::string right = Mark(std::string(1, edges[1]), c.enabled);
      PutText(face_row, col, left, base);
      PutText(face_row, col + 1, std::string(static_cast<size_t>(inner), ' '), a);
      PutLabel(face_row, col + 1 + pad, t.text, -1, a);
      PutText(face_row, col + inner + 1, right, base);
      if (focused) {
        g_term.cursor_row = face_row;
        g_term.cursor_col = col + 1 + pad;
      }
      break;
    }
    case ControlKind::kDropDownList: {
      std::string current;
      if (c.selection >= 0 && static_cast<size_t>(c.selection) < c.entries.size()) {
        current = c.entries[static_cast<size_t>(c.selection)];
      }
      PutText(row, col, Mark("[", c.enabled), base);
      PutText(row, col + 1, Padded(current, width - 5), text_attr);
      PutText(row, col + width - 4, c.enabled || g_term.has_dim ? "][v]" : "-[v]", base);
      if (focused) g_term.cursor_col = col + 1;
      break;
    }
  }
}

// The open drop-down: a framed list below the list control, with its
// highlighted entry reversed and marks where more entries lie above or below.
// Where the open drop-down lies on the screen: a framed column of visible
// entries below the list control. False when it does not fit at all.
struct DropDownBox {
  int top, left;  // screen cells of the frame's top left corner
  int width;      // cells, frame included
  int visible;    // entries shown
};

bool DropDownGeometry(const DialogSession& s, DropDownBox* box) {
  if (!g_term.dropped || g_term.focus < 0) return false;
  const DialogControl& c = At(s, g_term.focus);
  const DialogItemTemplate& t = *c.item;
  box->width = Col(t.x + t.cx) - Col(t.x);
  // The resource's height covers the closed control and its list.
  int shown_rows = std::max(1, Row(t.y + t.cy) - Row(t.y) - 2);
  box->visible = std::min(shown_rows, std::max(static_cast<int>(c.entries.size()), 1));
  box->top = g_term.top + kClientTop + Row(t.y) + 1;
  box->left = g_term.left + kClientLeft + Col(t.x);
  // Inside the dialog's border (or the screen, where the dialog is not drawn).
  int bottom = g_term.frame != nullptr ? g_term.top + FrameHeight(*s.dialog) - 1 : LINES;
  int rows_free = bottom - box->top;
  if (rows_free < 3) return false;
  box->visible = std::min(box->visible, rows_free - 2);
  return true;
}

// The open drop-down, its highlighted entry reversed and marks where more
// entries lie above or below.
void DrawDropDown(const DialogSession& s) {
  DropDownBox b{};
  if (!DropDownGeometry(s, &b)) return;
  const DialogControl& c = At(s, g_term.focus);
  int count = static_cast<int>(c.entries.size());
  if (g_term.highlight < g_term.list_top) g_term.list_top = g_term.highlight;
  if (g_term.highlight >= g_term.list_top + b.visible) {
    g_term.list_top = g_term.highlight - b.visible + 1;
  }
  WINDOW* w = newwin(b.visible + 2, b.width, b.top, b.left);
  if (w == nullptr) return;
  wborder(w, '|', '|', '-', '-', '+', '+', '+', '+');
  for (int i = 0; i < b.visible; ++i) {
    int entry = g_term.list_top + i;
    if (entry >= count) break;
    wattrset(w, entry == g_term.highlight ? A_REVERSE : A_NORMAL);
    mvwaddstr(w, i + 1, 1, Padded(c.entries[static_cast<size_t>(entry)], b.width - 2).c_str());
  }
  wattrset(w, A_NORMAL);
  if (g_term.list_top > 0) mvwaddch(w, 0, b.width - 2, '^');
  if (g_term.list_top + b.visible < count) mvwaddch(w, b.visible + 1, b.width - 2, 'v');
  wmove(w, g_term.highlight - g_term.list_top + 1, 1);
  wnoutrefresh(w);
  doupdate();
  delwin(w);
}

void Draw(const DialogSession& s) {
  const DialogTemplate& d = *s.dialog;
  int height = FrameHeight(d);
  int width = FrameWidth(d);
  g_term.top = std::max(0, (LINES - height) / 2);
  g_term.left = std::max(0, (COLS - width) / 2);
  erase();
  if (g_term.frame != nullptr) delwin(g_term.frame);
  g_term.frame = nullptr;
  if (LINES < height || COLS < width) {
    // The keys still work on the dialog that cannot be seen.
    char text[80];
    std::snprintf(text, sizeof text, "%s: terminal too small (needs %d x %d)", d.caption, width,
                  height);
    mvaddnstr(0, 0, text, COLS);
    refresh();
    return;
  }
  // One line of key help at the bottom of the screen, below the dialog.
  if (LINES > g_term.top + height) {
    static const char kHelp[] =
        "Tab move  Space check  Arrows pick  Alt+key jump  Enter OK  Esc cancel";
    std::string help = kHelp;
    if (!g_term.has_dim) help += "  -x- n/a";
    int length = std::min(static_cast<int>(help.size()), COLS);
    attrset(A_REVERSE);
    mvaddnstr(LINES - 1, std::max(0, (COLS - length) / 2), help.c_str(), length);
    attrset(A_NORMAL);
  }
  wnoutrefresh(stdscr);
  g_term.frame = newwin(height, width, g_term.top, g_term.left);
  if (g_term.frame == nullptr) {
    doupdate();
    return;
  }
  WINDOW* w = g_term.frame;
  keypad(w, TRUE);
  wborder(w, '|', '|', '-', '-', '+', '+', '+', '+');
  // Caption bar with the close box at its right end.
  wattrset(w, A_REVERSE);
  mvwaddstr(w, 1, 1, Padded(std::string(" ") + d.caption, width - 2).c_str());
  if ((d.style & kStyleSysMenu) != 0) mvwaddstr(w, 1, width - 5, "[X]");
  wattrset(w, A_NORMAL);
  g_term.cursor_row = 1;
  g_term.cursor_col = 1;
  for (size_t i = 0; i < s.controls.size(); ++i) DrawControl(s, static_cast<int>(i));
  wmove(w, g_term.cursor_row, g_term.cursor_col);
  wnoutrefresh(w);
  doupdate();
  DrawDropDown(s);
}

// ---- Keys ---------------------------------------------------------------------

// Alt+letter: the next control (after the focus, wrapping) whose mnemonic is
// that letter. A static text or group box hands the focus to the next control
// that takes it; a button whose mnemonic is unique is clicked as well.
void Mnemonic(DialogSession& s, int key) {
  int n = static_cast<int>(s.controls.size());
  int letter = std::tolower(key);
  int matches = 0, found = -1;
  for (int step = 1; step <= n; ++step) {
    int i = (std::max(g_term.focus, -1) + step + n) % n;
    int at = -1;
    std::string shown = DialogShownText(At(s, i).item->text, &at);
    if (at < 0 ||
        std::tolower(static_cast<unsigned char>(shown[static_cast<size_t>(at)])) != letter)
      continue;
    ++matches;
    if (found < 0) found = i;
  }
  if (found < 0) return;
  const DialogControl& c = At(s, found);
  if (c.item->kind == ControlKind::kGroupBox || c.item->kind == ControlKind::kStaticLeft) {
    for (int i = found + 1; i < n; ++i) {
      if (TakesFocus(At(s, i))) {
        g_term.focus = GroupEntry(s, i);
        return;
      }
    }
    return;
  }
  if (!TakesFocus(c)) return;
  g_term.focus = found;
  if (matches == 1 && c.item->kind != ControlKind::kDropDownList) DialogUserClick(s, c.item->id);
}

// Arrow keys within a radio group: focus and check the neighbour (wrapping).
void MoveInGroup(DialogSession& s, int step) {
  int first = 0, end = 0;
  DialogGroupRange(s, g_term.focus, &first, &end);
  int span = end - first;
  int i = g_term.focus;
  for (int tries = 0; tries < span; ++tries) {
    i = first + ((i - first + step) % span + span) % span;
    const DialogControl& c = At(s, i);
    if (IsRadio(c) && c.enabled) {
      g_term.focus = i;
      DialogUserClick(s, c.item->id);
      return;
    }
  }
}

void MoveInList(DialogSession& s, const DialogControl& c, int step) {
  int count = static_cast<int>(c.entries.size());
  if (count == 0) return;
  int target = c.selection < 0 ? (step > 0 ? 0 : count - 1) : c.selection + step;
  target = std::clamp(target, 0, count - 1);
  if (target != c.selection) DialogUserChoose(s, c.item->id, target);
}

void OpenDropDown(const DialogControl& c) {
  g_term.dropped = true;
  g_term.highlight = c.selection < 0 ? 0 : c.selection;
  g_term.list_top = 0;
}

// A key while the drop-down is open.
void DropDownKey(DialogSession& s, int key) {
  const DialogControl& c = At(s, g_term.focus);
  int count = static_cast<int>(c.entries.size());
  switch (key) {
    case KEY_UP:
      g_term.highlight = std::max(0, g_term.highlight - 1);
      break;
    case KEY_DOWN:
      g_term.highlight = std::min(count - 1, g_term.highlight + 1);
      break;
    case KEY_PPAGE:
      g_term.highlight = std::max(0, g_term.highlight - 8);
      break;
    case KEY_NPAGE:
      g_term.highlight = std::min(count - 1, g_term.highlight + 8);
      break;
    case KEY_HOME:
      g_term.highlight = 0;
      break;
    case KEY_END:
      g_term.highlight = count - 1;
      break;
    case '\n':
    case '\r':
    case KEY_ENTER:
    case ' ':
    case KEY_F(4):
      g_term.dropped = false;
      if (count > 0 && g_term.highlight != c.selection)
        DialogUserChoose(s, c.item->id, g_term.highlight);
      break;
    case kEscape:
    case kTab:
    case KEY_BTAB:
      g_term.dropped = false;
      break;
    default:
      break;
  }
}

void DefaultButton(DialogSession& s) {
  if (g_term.focus >= 0 && IsPush(At(s, g_term.focus))) {
    DialogUserClick(s, At(s, g_term.focus).item->id);
    return;
  }
  for (const DialogControl& c : s.controls) {
    if (c.item->kind == ControlKind::kDefPushButton) {
      DialogUserCommand(s, c.item->id);
      return;
    }
  }
  DialogUserCommand(s, kIdOk);
}

void Key(DialogSession& s, int key, bool alt) {
  if (g_term.dropped) {
    DropDownKey(s, key);
    return;
  }
  const DialogControl* c = g_term.focus >= 0 ? &At(s, g_term.focus) : nullptr;
  bool in_list = c != nullptr && c->item->kind == ControlKind::kDropDownList;
  // Terminals that report modifiers send Alt+Down as its own key, named
  // kDN3 in their description.
  const char* name = key > KEY_MAX ? keyname(key) : nullptr;
  if (name != nullptr && std::strcmp(name, "kDN3") == 0) {
    key = KEY_DOWN;
    alt = true;
  }
  if (alt) {
    if (key == KEY_DOWN && in_list)
      OpenDropDown(*c);
    else if (key == KEY_F(4))
      DialogUserClose(s);
    else if (key >= 0 && key < 256 && std::isalnum(key))
      Mnemonic(s, key);
    return;
  }
  switch (key) {
    case kTab:
      g_term.focus = NextStop(s, g_term.focus, 1);
      break;
    case KEY_BTAB:
      g_term.focus = NextStop(s, g_term.focus, -1);
      break;
    case KEY_UP:
    case KEY_LEFT:
    case KEY_DOWN:
    case KEY_RIGHT: {
      int step = key == KEY_UP || key == KEY_LEFT ? -1 : 1;
      if (c == nullptr) break;
      if (IsRadio(*c))
        MoveInGroup(s, step);
      else if (in_list)
        MoveInList(s, *c, step);
      break;
    }
    case KEY_F(4):
      if (in_list) OpenDropDown(*c);
      break;
    case KEY_F(52):  // Alt+F4 as the terminal reports it
    case kCtrlW:
      DialogUserClose(s);
      break;
    case ' ':
      if (c == nullptr) break;
      if (in_list)
        OpenDropDown(*c);
      else
        DialogUserClick(s, c->item->id);
      break;
    case '\n':
    case '\r':
    case KEY_ENTER:
      DefaultButton(s);
      break;
    case kEscape:
      DialogUserCommand(s, kIdCancel);
      break;
    default:
      break;
  }
}

// A press of the first mouse button at screen cell (row, col). In the open
// drop-down it chooses an entry (outside, it closes the drop-down); on the
// caption bar's [X] it is the close box; on a control it focuses and clicks
// it, or opens the list.
void MouseAt(DialogSession& s, int row, int col) {
  if (g_term.dropped) {
    DropDownBox b{};
    const DialogControl& list = At(s, g_term.focus);
    bool placed = DropDownGeometry(s, &b);
    g_term.dropped = false;
    if (placed && row > b.top && row <= b.top + b.visible && col > b.left &&
        col < b.left + b.width - 1) {
      int entry = g_term.list_top + row - b.top - 1;
      if (entry < static_cast<int>(list.entries.size()) && entry != list.selection) {
        DialogUserChoose(s, list.item->id, entry);
      }
    }
    return;
  }
  if (g_term.frame == nullptr) return;
  int r = row - g_term.top;
  int c = col - g_term.left;
  int width = FrameWidth(*s.dialog);
  if ((s.dialog->style & kStyleSysMenu) != 0 && r == 1 && c >= width - 5 && c < width - 2) {
    DialogUserClose(s);
    return;
  }
  for (size_t i = 0; i < s.controls.size(); ++i) {
    const DialogControl& ctl = s.controls[i];
    const DialogItemTemplate& t = *ctl.item;
    int rows = IsPush(ctl) ? ButtonRows(t) : 1;
    if (!TakesFocus(ctl) || r < kClientTop + Row(t.y) || r >= kClientTop + Row(t.y) + rows)
      continue;
    int left = kClientLeft + Col(t.x);
    int extent = Col(t.x + t.cx) - Col(t.x);
    if (IsRadio(ctl) || t.kind == ControlKind::kAutoCheckBox) {
      // The mark and the whole text answer, as far as they are drawn.
      extent = std::max(extent, 4 + static_cast<int>(DialogShownText(t.text, nullptr).size()));
    }
    if (c < left || c >= left + extent) continue;
    g_term.focus = static_cast<int>(i);
    if (t.kind == ControlKind::kDropDownList) {
      OpenDropDown(ctl);
    } else {
      DialogUserClick(s, t.id);
    }
    return;
  }
}

// ---- The presentation ---------------------------------------------------------

void Release() {
  if (g_term.frame != nullptr) delwin(g_term.frame);
  g_term.frame = nullptr;
  if (g_term.screen != nullptr) {
    endwin();
    delscreen(g_term.screen);
  }
  g_term.screen = nullptr;
  if (g_term.in != nullptr) std::fclose(g_term.in);
  if (g_term.out != nullptr) std::fclose(g_term.out);
  g_term.in = nullptr;
  g_term.out = nullptr;
}

bool TerminalOpen(DialogSession& s) {
  g_term = TerminalState{};
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0') return false;
  g_term.in = std::fopen("/dev/tty", "r");
  g_term.out = std::fopen("/dev/tty", "w");
  if (g_term.in == nullptr || g_term.out == nullptr) {
    Release();
    return false;
  }
  g_term.screen = newterm(type, g_term.out, g_term.in);
  if (g_term.screen == nullptr) {
    Release();
    return false;
  }
  set_term(g_term.screen);
  g_term.has_dim = (termattrs() & A_DIM) != 0;
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(25);
  // Presses only, reported at once (no waiting to see whether a click
  // follows); curses switches the terminal's mouse reporting off again at
  // endwin.
  mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED, nullptr);
  mouseinterval(0);
  return true;
}

void TerminalRun(DialogSession& s) {
  g_term.focus = NextStop(s, -1, 1);
  int failures = 0;
  while (!s.ended) {
    FixFocus(s);
    Draw(s);
    WINDOW* w = g_term.frame != nullptr ? g_term.frame : stdscr;
    int key = wgetch(w);
    if (key == ERR) {
      if (++failures >= kMaxReadFailures) return;  // the terminal is gone
      continue;
    }
    failures = 0;
    bool alt = false;
    if (key == kEscape) {
      wtimeout(w, kAltWaitMs);
      int next = wgetch(w);
      wtimeout(w, -1);
      // Esc pressed twice is Esc, not Alt+Esc.
      if (next != ERR && next != kEscape) {
        alt = true;
        key = next;
      }
    }
    if (key == KEY_RESIZE) continue;
    if (key == KEY_MOUSE) {
      MEVENT event{};
      if (getmouse(&event) == OK && (event.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) != 0) {
        MouseAt(s, event.y, event.x);
      }
      continue;
    }
    Key(s, key, alt);
  }
}

void TerminalClose(DialogSession&) { Release(); }

const DialogPresentation kTerminalPresentation = {
    .name = "terminal", .open = TerminalOpen, .run = TerminalRun, .close = TerminalClose};

}  // namespace

void DialogUseTerminal() { DialogSetPresentation(&kTerminalPresentation); }
