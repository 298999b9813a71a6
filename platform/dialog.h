// Stand-in for the dialog services of the 16-bit platform's USER library:
// a modal dialog run from a dialog resource of this module, the messages its
// dialog procedure receives, and the calls with which the procedure checks,
// reads and enables controls and fills a drop-down list.
//
// Control state lives here; a dialog procedure only ever sees the dialog
// handle, control ids and messages. What a person (or a script) does to the
// dialog comes from a presentation (DialogPresentation below), which turns
// input into the same clicks, list choices and close requests that the
// 16-bit platform's dialog manager would send.
//
// One modal dialog at a time, on the caller's thread; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// ---- Messages and notifications (values of the 16-bit platform) ---------
inline constexpr uint16_t kWmClose = 0x0010;       // close box or system menu
inline constexpr uint16_t kWmInitDialog = 0x0110;  // before the dialog is shown
inline constexpr uint16_t kWmCommand = 0x0111;     // wparam: control id; lparam:
                                                   // low word control handle,
                                                   // high word notification
inline constexpr int16_t kIdOk = 1;
inline constexpr int16_t kIdCancel = 2;
inline constexpr uint16_t kBnClicked = 0;     // button notification: clicked
inline constexpr uint16_t kCbnSelChange = 1;  // combo notification: new selection
inline constexpr int32_t kCbErr = -1;         // combo: no selection / failure

// Result of DialogBoxRun when the dialog cannot be created.
inline constexpr int16_t kDialogFailed = -1;

// ---- Dialog resources -------------------------------------------------------
enum class ControlKind : uint8_t {
  kGroupBox,
  kStaticLeft,       // left-aligned static text
  kAutoRadioButton,  // checks itself and clears the rest of its group
  kAutoCheckBox,     // toggles itself
  kPushButton,
  kDefPushButton,  // the default button: Enter presses it
  kDropDownList,   // combo box whose list drops down; no edit field
};

// Marks of a control (its window styles).
inline constexpr uint16_t kMarkGroup = 0x1;    // starts a group
inline constexpr uint16_t kMarkTabStop = 0x2;  // Tab stops here
inline constexpr uint16_t kMarkVScroll = 0x4;  // list has a vertical scroll bar

// Positions and sizes in dialog units (a quarter of the font's mean character
// width horizontally, an eighth of its height vertically).
struct DialogItemTemplate {
  int16_t id;  // -1 for controls the procedure never addresses
  ControlKind kind;
  const char* text;  // "&" marks the mnemonic letter, "&&" a literal "&"
  int16_t x, y;      // dialog units from the dialog's client origin
  int16_t cx, cy;    // dialog units; a drop-down list's cy includes its list
  uint16_t marks;    // kMark* bits
};

inline constexpr uint32_t kStyleModalFrame = 0x1;
inline constexpr uint32_t kStyleCaption = 0x2;
inline constexpr uint32_t kStyleSysMenu = 0x4;  // close box present

struct DialogTemplate {
  const char* caption;
  const char* font_name;
  int16_t font_points;
  int16_t cx, cy;                   // dialog units
  uint32_t style;                   // kStyle* bits
  const DialogItemTemplate* items;  // in creation (and Tab) order
  size_t item_count;
};

struct DialogResourceEntry {
  uint16_t resource_id;
  const DialogTemplate* dialog;
};
// The resource in a module's resource table (each library that runs dialogs
// passes its own), or null when the instance is not this module's or it has
// no such resource.
const DialogTemplate* FindDialogResource(std::span<const DialogResourceEntry> resources,
                                         uint16_t instance, uint16_t resource_id);

// ---- Running a modal dialog -------------------------------------------------
using DialogProc = int16_t (*)(uint16_t dialog, uint16_t message, uint16_t wparam, int32_t lparam);

// Creates the dialog from the module's resource (found in resources as
// FindDialogResource finds it), sends kWmInitDialog, lets
// the current presentation play the user's part and returns the value given
// to EndDialog. kDialogFailed when the resource or procedure is missing, a
// dialog is already running, or no presentation could be created.
int16_t DialogBoxRun(std::span<const DialogResourceEntry> resources, uint16_t instance,
                     uint16_t resource_id, uint16_t owner_window, DialogProc proc);

// ---- Calls for the dialog procedure ----------------------------------------
// All take the dialog handle the procedure was given and fail (false, 0 or
// kCbErr) for any other handle or an unknown id.
bool EndDialog(uint16_t dialog, int16_t result);
bool CheckDlgButton(uint16_t dialog, int16_t id, uint16_t check);  // check: 0 or 1
// Checks check and clears every other button whose id is in first..last.
bool CheckRadioButton(uint16_t dialog, int16_t first, int16_t last, int16_t check);
uint16_t IsDlgButtonChecked(uint16_t dialog, int16_t id);
// Control handle of an id (0 when unknown).
uint16_t GetDlgItem(uint16_t dialog, int16_t id);
// Enables or disables a control by its handle; returns true when it was
// disabled before, as the platform's call does.
bool EnableWindow(uint16_t window, bool enable);
bool IsWindowEnabled(uint16_t window);
// The list of a drop-down combo box (unsorted: entries keep their order).
bool ComboResetContent(uint16_t dialog, int16_t id);
int32_t ComboAddString(uint16_t dialog, int16_t id, const char* text);  // index or kCbErr
int32_t ComboSetCurSel(uint16_t dialog, int16_t id, int32_t index);     // kCbErr clears
int32_t ComboGetCurSel(uint16_t dialog, int16_t id);                    // kCbErr: none
// Queues a message for the dialog; delivered once the current one returns.
bool PostMessage(uint16_t window, uint16_t message, uint16_t wparam, int32_t lparam);

// ---- The live dialog, as presentations see it -------------------------------
struct DialogControl {
  const DialogItemTemplate* item;
  uint16_t handle;
  uint16_t checked;  // buttons: 0 or 1
  bool enabled;
  std::vector<std::string> entries;  // drop-down list only
  int32_t selection;                 // drop-down list: index or kCbErr
};

struct PostedMessage {
  uint16_t message;
  uint16_t wparam;
  int32_t lparam;
};

struct DialogSession {
  const DialogTemplate* dialog;
  uint16_t handle;
  uint16_t owner_window;
  DialogProc proc;
  std::vector<DialogControl> controls;  // in resource order
  std::vector<PostedMessage> posted;    // queue, oldest first
  bool ended;
  int16_t result;
};

// What a user can do; each delivers the messages the platform's dialog manager
// would and then the posted ones. Controls that are disabled, unknown or of
// the wrong kind are left alone (false).
// A click on a button (push, radio or check box, by the kind's rules).
bool DialogUserClick(DialogSession& session, int16_t id);
// A choice of entry index in a drop-down list.
bool DialogUserChoose(DialogSession& session, int16_t id, int32_t index);
// The close box or the system menu's Close.
void DialogUserClose(DialogSession& session);
// Esc (kIdCancel) or Enter (the default button's id) sent as a command.
void DialogUserCommand(DialogSession& session, int16_t id);

// Index of the control with this id in session.controls, or -1.
int DialogControlIndex(const DialogSession& session, int16_t id);
// Index range [first, end) of the group that control index belongs to: from
// the nearest control at or before it marked kMarkGroup to the next one.
void DialogGroupRange(const DialogSession& session, int index, int* first, int* end);
// Text as shown: mnemonic "&" removed, "&&" as "&". *mnemonic_at receives the
// position of the mnemonic letter in the shown text, or -1.
std::string DialogShownText(const char* text, int* mnemonic_at);

// ---- Presentations ----------------------------------------------------------
// The user's side of a modal dialog. open is called before the dialog is
// initialised; false means it cannot be shown and the run fails. run plays
// input until the session has ended or input is exhausted (then the run acts
// as if the close box was pressed). close undoes what open set up.
struct DialogPresentation {
  const char* name;
  bool (*open)(DialogSession& session);
  void (*run)(DialogSession& session);
  void (*close)(DialogSession& session);
};

// The presentation for the next runs; null (the start state) means none, so
// every run fails with kDialogFailed.
void DialogSetPresentation(const DialogPresentation* presentation);
const DialogPresentation* DialogCurrentPresentation();

// The scripted presentation: a script of actions, separated by blanks,
// newlines or ';':
//   click ID      click control ID          ok      click OK (1)
//   choose N      choose entry N (from 0)   cancel  click Cancel (2)
//                 of the dialog's list      close   the close box
// Returns false (and changes nothing) for a script it cannot read.
bool DialogUseScript(const char* script);

// Final control states of the last dialog that ran (any presentation), one
// control per line in resource order:
//   <id> <kind> "<shown text>" checked=<0|1> enabled=<0|1>
// and for a list "selection=<n>" followed by one line per entry
//   entry <n> "<text>"
// Empty before any dialog ran.
const std::string& DialogLastState();
