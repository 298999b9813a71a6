// The options dialog draws on the controlling terminal from inside the
// encoder plug-in. The host checks beforehand that there is a terminal of a
// known type, and while the dialog runs an interruption (Ctrl-C, SIGTERM,
// SIGHUP) gives the terminal back as it was (normal screen, keypad and
// mouse reporting off, cursor shown, modes restored) and ends the program
// as a cancelled dialog.
#pragma once

#include <string>

// Opens /dev/tty and looks $TERM up in the terminal database. False with
// a message when there is no terminal or its type is unset or unknown.
bool GuardDialogTerminal(std::string& error);
// Ends the guard: the handlers of before, the terminal closed.
void ReleaseDialogTerminal();
