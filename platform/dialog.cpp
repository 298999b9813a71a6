// The modal dialog engine: control state, radio groups, the drop-down list,
// message delivery and the calls a dialog procedure makes.
#include "platform/dialog.h"

#include <cstdio>

#include "platform/platform.h"

namespace {

// Handles of the running dialog: the dialog itself and one per control, in a
// range no memory block handle of the same module is likely to be mistaken
// for (they are never looked up as blocks anyway).
constexpr uint16_t kDialogHandle = 0x7D00;

// Module state of the dialog stand-in.
struct DialogModuleState {
  const DialogPresentation* presentation = nullptr;
  // Points into the stack frame of DialogBoxRun, so it is set only once a presentation has opened
  // and is cleared again before that frame returns. A non-null value also blocks a nested run.
  DialogSession* running = nullptr;  // the live modal dialog, if any
  std::string last_state;            // DialogLastState
};
DialogModuleState g_dialog;

// An ended session counts as gone, although DialogBoxRun still holds it. After EndDialog, calls
// that look the dialog up here fail, so the procedure can no longer change through them the
// control states that get recorded.
DialogSession* SessionOf(uint16_t dialog) {
  DialogSession* s = g_dialog.running;
  if (s == nullptr || s->handle != dialog || s->ended) return nullptr;
  return s;
}

// The pointer stays good for the whole run because the controls vector is filled before the first
// message and never resized afterwards.
DialogControl* ControlOf(uint16_t dialog, int16_t id) {
  DialogSession* s = SessionOf(dialog);
  if (s == nullptr) return nullptr;
  int index = DialogControlIndex(*s, id);
  return index < 0 ? nullptr : &s->controls[static_cast<size_t>(index)];
}

DialogControl* ListOf(uint16_t dialog, int16_t id) {
  DialogControl* c = ControlOf(dialog, id);
  if (c == nullptr || c->item->kind != ControlKind::kDropDownList) return nullptr;
  return c;
}

bool IsButton(ControlKind kind) {
  return kind == ControlKind::kAutoRadioButton || kind == ControlKind::kAutoCheckBox ||
         kind == ControlKind::kPushButton || kind == ControlKind::kDefPushButton;
}

// Control handle 0x7D03 with notification 1 gives 0x00017D03. Widening to unsigned before the
// shift keeps notifications of 0x8000 and above from overflowing a signed int.
int32_t CommandParam(uint16_t control_handle, uint16_t notification) {
  return static_cast<int32_t>((static_cast<uint32_t>(notification) << 16) | control_handle);
}

// Delivers the queued messages in order until the queue is empty or the
// dialog has ended (what is still queued then dies with the dialog).
void DeliverPosted(DialogSession& s) {
  while (!s.ended && !s.posted.empty()) {
    // The message is copied and removed before the call because the procedure may post more, which
    // can reallocate the queue, or end the dialog, which clears it. Messages posted meanwhile join
    // the end and are delivered by this same loop.
    PostedMessage m = s.posted.front();
    s.posted.erase(s.posted.begin());
    s.proc(s.handle, m.message, m.wparam, m.lparam);
  }
}

// Runs the procedure synchronously and drains the queue before returning, so a presentation sees
// the settled control states after each action. Once the dialog has ended, the message is dropped.
void Send(DialogSession& s, uint16_t message, uint16_t wparam, int32_t lparam) {
  if (s.ended) return;
  s.proc(s.handle, message, wparam, lparam);
  DeliverPosted(s);
}

const char* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::kGroupBox:
      return "groupbox";
    case ControlKind::kStaticLeft:
      return "static";
    case ControlKind::kAutoRadioButton:
      return "radio";
    case ControlKind::kAutoCheckBox:
      return "checkbox";
    case ControlKind::kPushButton:
      return "button";
    case ControlKind::kDefPushButton:
      return "defbutton";
    case ControlKind::kDropDownList:
      return "list";
  }
  return "?";
}

std::string DescribeState(const DialogSession& s) {
  std::string out;
  char line[160];
  for (const DialogControl& c : s.controls) {
    std::snprintf(line, sizeof line, "%d %s \"%s\" checked=%u enabled=%d", c.item->id,
                  KindName(c.item->kind), DialogShownText(c.item->text, nullptr).c_str(),
                  static_cast<unsigned>(c.checked), c.enabled ? 1 : 0);
    out += line;
    if (c.item->kind == ControlKind::kDropDownList) {
      std::snprintf(line, sizeof line, " selection=%d", c.selection);
      out += line;
    }
    out += '\n';
    // Only drop-down lists can gain entries, since ComboAddString goes through ListOf, so this
    // loop does nothing for the other kinds.
    for (size_t i = 0; i < c.entries.size(); ++i) {
      std::snprintf(line, sizeof line, "entry %zu \"%s\"\n", i, c.entries[i].c_str());
      out += line;
    }
  }
  return out;
}

}  // namespace

const DialogTemplate* FindDialogResource(std::span<const DialogResourceEntry> resources,
                                         uint16_t instance, uint16_t resource_id) {
  // Only this module's own resources: an instance handle of anything else
  // finds nothing, whatever the caller passes.
  if (instance == 0 || instance != ModuleInstance()) return nullptr;
  for (const DialogResourceEntry& entry : resources) {
    if (entry.resource_id == resource_id) return entry.dialog;
  }
  return nullptr;
}

int16_t DialogBoxRun(std::span<const DialogResourceEntry> resources, uint16_t instance,
                     uint16_t resource_id, uint16_t owner_window, DialogProc proc) {
  const DialogTemplate* dialog = FindDialogResource(resources, instance, resource_id);
  // Kept in a local so that open, run and close all go to the same presentation even if
  // DialogSetPresentation is called while the dialog is up.
  const DialogPresentation* presentation = g_dialog.presentation;
  if (dialog == nullptr || proc == nullptr || presentation == nullptr ||
      g_dialog.running != nullptr) {
    return kDialogFailed;
  }
  DialogSession s{};
  s.dialog = dialog;
  s.handle = kDialogHandle;
  s.owner_window = owner_window;
  s.proc = proc;
  s.controls.reserve(dialog->item_count);
  for (size_t i = 0; i < dialog->item_count; ++i) {
    DialogControl c{};
    c.item = &dialog->items[i];
    // Item 0 gets 0x7D01, item 2 gets 0x7D03; the dialog's own 0x7D00 never names a control.
    c.handle = static_cast<uint16_t>(kDialogHandle + 1 + i);
    c.enabled = true;
    c.selection = kCbErr;
    s.controls.push_back(c);
  }
  // A failed open returns before close is paired with it and before the last state is touched, so
  // open must undo its own partial setup.
  if (!presentation->open(s)) return kDialogFailed;
  // Must precede kWmInitDialog: the procedure's calls find the session through this pointer and
  // would all fail without it.
  g_dialog.running = &s;
  Send(s, kWmInitDialog, 0, 0);
  // The procedure may end the dialog during initialisation; run is then skipped, but close still
  // follows.
  if (!s.ended) presentation->run(s);
  // Input ran out before the dialog was ended: as if the user closed it.
  if (!s.ended) DialogUserClose(s);
  presentation->close(s);
  g_dialog.last_state = DescribeState(s);
  g_dialog.running = nullptr;
  // A procedure that answers kWmClose without calling EndDialog leaves the session open here, and
  // the run reports kDialogFailed. A procedure that ends with -1 gives the caller the same value.
  return s.ended ? s.result : kDialogFailed;
}

// Only marks the session; the controls live on until DialogBoxRun returns. The first result wins,
// as a second call no longer finds the session and returns false.
bool EndDialog(uint16_t dialog, int16_t result) {
  DialogSession* s = SessionOf(dialog);
  if (s == nullptr) return false;
  s->ended = true;
  s->result = result;
  s->posted.clear();
  return true;
}

bool CheckDlgButton(uint16_t dialog, int16_t id, uint16_t check) {
  DialogControl* c = ControlOf(dialog, id);
  if (c == nullptr || !IsButton(c->item->kind)) return false;
  c->checked = check != 0 ? 1 : 0;
  return true;
}

// Works on an id range, not on the template's groups, and sends no command. With first 101, last
// 103 and check 102, the three buttons end as 0, 1, 0. An existing check outside the range clears
// the range and is not itself checked.
bool CheckRadioButton(uint16_t dialog, int16_t first, int16_t last, int16_t check) {
  DialogSession* s = SessionOf(dialog);
  if (s == nullptr || DialogControlIndex(*s, check) < 0) return false;
  for (DialogControl& c : s->controls) {
    int16_t id = c.item->id;
    if (id >= first && id <= last && IsButton(c.item->kind)) c.checked = id == check ? 1 : 0;
  }
  return true;
}

// An unknown id and an unchecked button both give 0.
uint16_t IsDlgButtonChecked(uint16_t dialog, int16_t id) {
  DialogControl* c = ControlOf(dialog, id);
  return c == nullptr ? 0 : c->checked;
}

uint16_t GetDlgItem(uint16_t dialog, int16_t id) {
  DialogControl* c = ControlOf(dialog, id);
  return c == nullptr ? 0 : c->handle;
}

// False means either that the control was enabled before or that no such control exists. Its
// checked state and selection are untouched.
bool EnableWindow(uint16_t window, bool enable) {
  DialogSession* s = g_dialog.running;
  if (s == nullptr || s->ended) return false;
  for (DialogControl& c : s->controls) {
    if (c.handle == window) {
      bool was_disabled = !c.enabled;
      c.enabled = enable;
      return was_disabled;
    }
  }
  return false;
}

// Unlike EnableWindow, this still answers after EndDialog, until DialogBoxRun clears the running
// pointer.
bool IsWindowEnabled(uint16_t window) {
  DialogSession* s = g_dialog.running;
  if (s == nullptr) return false;
  if (window == s->handle) return true;
  for (const DialogControl& c : s->controls) {
    if (c.handle == window) return c.enabled;
  }
  return false;
}

bool ComboResetContent(uint16_t dialog, int16_t id) {
  DialogControl* c = ListOf(dialog, id);
  if (c == nullptr) return false;
  c->entries.clear();
  // The old index would refer to an entry that no longer exists.
  c->selection = kCbErr;
  return true;
}

int32_t ComboAddString(uint16_t dialog, int16_t id, const char* text) {
  DialogControl* c = ListOf(dialog, id);
  if (c == nullptr || text == nullptr) return kCbErr;
  // Unsorted: appended at the end.
  c->entries.emplace_back(text);
  return static_cast<int32_t>(c->entries.size() - 1);
}

// Sends no kCbnSelChange, unlike DialogUserChoose, so a procedure can set the selection without
// triggering its own handler.
int32_t ComboSetCurSel(uint16_t dialog, int16_t id, int32_t index) {
  DialogControl* c = ListOf(dialog, id);
  if (c == nullptr) return kCbErr;
  // An index outside the list clears the selection and reports kCbErr, as the
  // original call does (that is how index -1 clears it on purpose).
  if (index < 0 || static_cast<size_t>(index) >= c->entries.size()) {
    c->selection = kCbErr;
    return kCbErr;
  }
  c->selection = index;
  return index;
}

int32_t ComboGetCurSel(uint16_t dialog, int16_t id) {
  DialogControl* c = ListOf(dialog, id);
  return c == nullptr ? kCbErr : c->selection;
}

// Takes the dialog's handle only; a control handle gives false. Nothing is delivered here: Send
// drains the queue after the current message.
bool PostMessage(uint16_t window, uint16_t message, uint16_t wparam, int32_t lparam) {
  DialogSession* s = SessionOf(window);
  if (s == nullptr) return false;
  s->posted.push_back(PostedMessage{message, wparam, lparam});
  return true;
}

// The first match wins, so for the shared id -1 only the first such control is found.
int DialogControlIndex(const DialogSession& session, int16_t id) {
  for (size_t i = 0; i < session.controls.size(); ++i) {
    if (session.controls[i].item->id == id) return static_cast<int>(i);
  }
  return -1;
}

void DialogGroupRange(const DialogSession& session, int index, int* first, int* end) {
  int n = static_cast<int>(session.controls.size());
  int f = index;
  while (f > 0 && (session.controls[static_cast<size_t>(f)].item->marks & kMarkGroup) == 0) --f;
  // The search starts one past index so that a control which itself starts a group does not end
  // it. With marks on controls 0, 3 and 6 of 8, index 3 or 4 gives [3, 6) and index 7 gives [6,
  // 8).
  int e = index + 1;
  while (e < n && (session.controls[static_cast<size_t>(e)].item->marks & kMarkGroup) == 0) ++e;
  *first = f;
  *end = e;
}

// "Save && &Close" becomes "Save & Close" with the mnemonic at 7. A null text gives an empty
// string, and a single "&" at the very end is dropped without marking anything.
std::string DialogShownText(const char* text, int* mnemonic_at) {
  std::string shown;
  int at = -1;
  for (const char* p = text == nullptr ? "" : text; *p != '\0'; ++p) {
    if (*p == '&') {
      if (p[1] == '&') {
        shown += '&';
        ++p;
        continue;
      }
      // The length so far is the position the next letter will take. Only the first mnemonic
      // counts; later single "&" are just removed.
      if (p[1] != '\0' && at < 0) at = static_cast<int>(shown.size());
      continue;
    }
    shown += *p;
  }
  if (mnemonic_at != nullptr) *mnemonic_at = at;
  return shown;
}

// State changes come before the command, so the procedure reads the new check state when it
// handles the click. Push buttons change no state and only send the command.
bool DialogUserClick(DialogSession& s, int16_t id) {
  int index = DialogControlIndex(s, id);
  if (s.ended || index < 0) return false;
  DialogControl& c = s.controls[static_cast<size_t>(index)];
  if (!c.enabled || !IsButton(c.item->kind)) return false;
  if (c.item->kind == ControlKind::kAutoCheckBox) {
    c.checked = c.checked != 0 ? 0 : 1;
  } else if (c.item->kind == ControlKind::kAutoRadioButton) {
    // An automatic radio button clears the other automatic radio buttons of
    // its group.
    int first = 0, end = 0;
    DialogGroupRange(s, index, &first, &end);
    for (int i = first; i < end; ++i) {
      DialogControl& other = s.controls[static_cast<size_t>(i)];
      if (other.item->kind == ControlKind::kAutoRadioButton) other.checked = 0;
    }
    c.checked = 1;
  }
  Send(s, kWmCommand, static_cast<uint16_t>(id), CommandParam(c.handle, kBnClicked));
  return true;
}

bool DialogUserChoose(DialogSession& s, int16_t id, int32_t index) {
  int at = DialogControlIndex(s, id);
  if (s.ended || at < 0) return false;
  DialogControl& c = s.controls[static_cast<size_t>(at)];
  if (!c.enabled || c.item->kind != ControlKind::kDropDownList) return false;
  if (index < 0 || static_cast<size_t>(index) >= c.entries.size()) return false;
  c.selection = index;
  // Sent even when the chosen entry was already selected.
  Send(s, kWmCommand, static_cast<uint16_t>(id), CommandParam(c.handle, kCbnSelChange));
  return true;
}

// Only a request: the dialog ends if the procedure answers it with EndDialog.
void DialogUserClose(DialogSession& s) { Send(s, kWmClose, 0, 0); }

// Unlike DialogUserClick, this ignores whether the control is enabled or exists. Esc in a dialog
// without a control 2 still sends wparam 2, with lparam 0.
void DialogUserCommand(DialogSession& s, int16_t id) {
  int at = DialogControlIndex(s, id);
  uint16_t handle = at < 0 ? 0 : s.controls[static_cast<size_t>(at)].handle;
  Send(s, kWmCommand, static_cast<uint16_t>(id), CommandParam(handle, kBnClicked));
}

// Keeps the pointer, not a copy, so the presentation must outlive its use here.
void DialogSetPresentation(const DialogPresentation* presentation) {
  g_dialog.presentation = presentation;
}

const DialogPresentation* DialogCurrentPresentation() { return g_dialog.presentation; }

// The reference is to module state, so its text changes when a later dialog finishes.
const std::string& DialogLastState() { return g_dialog.last_state; }
