// The terminal presentation of the dialog stand-in: draws the running dialog
// with curses on the controlling terminal and turns a person's keys into
// the dialog manager's clicks, list choices and close requests.
#pragma once

// Makes the terminal presentation the current one (DialogSetPresentation).
// Each run opens /dev/tty; where none can be opened, or its terminal type is
// unknown, the run fails with kDialogFailed.
void DialogUseTerminal();
