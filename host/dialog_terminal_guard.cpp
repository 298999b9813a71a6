/*
 * Puts the terminal in order when a signal arrives during the options dialog. GuardDialogTerminal
 * fills the static g_guard with the descriptor, the modes and the restoring strings, and only then
 * installs OnInterrupt, which works from that stored data alone. ReleaseDialogTerminal must follow
 * a successful guard before the next one, or the saved handlers and the descriptor would be
 * overwritten.
 */
#include "host/dialog_terminal_guard.h"

#include <curses.h>
#include <fcntl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "host/files.h"

namespace {

// Everything the handler needs, prepared before the dialog runs: it may use
// async-signal-safe calls only.
struct Guard {
  // -1 means that no guard is active.
  int tty = -1;
  termios modes{};
  char restore[256] = {};  // terminal strings that undo the dialog's
  size_t restore_length = 0;
  struct sigaction old_int {}, old_term{}, old_hup{};
};
Guard g_guard;

constexpr char kCancelled[] = "mpegfilter: options dialog cancelled\n";

void Append(const char* text) {
  // tigetstr gives null for a capability the terminal lacks and -1 for a name that is no string
  // capability.
  if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return;
  size_t length = std::strlen(text);
  // A string that does not fit is left out whole, so half an escape sequence is not sent.
  if (g_guard.restore_length + length >= sizeof g_guard.restore) return;
  std::memcpy(g_guard.restore + g_guard.restore_length, text, length);
  g_guard.restore_length += length;
}

// The screen is restored before the message is written, so the message lands on the normal screen.
// _exit skips exit handlers and destructors, which may not run inside a signal handler.
void OnInterrupt(int) {
  if (g_guard.tty >= 0) {
    ssize_t unused = write(g_guard.tty, g_guard.restore, g_guard.restore_length);
    (void)unused;
    tcsetattr(g_guard.tty, TCSANOW, &g_guard.modes);
  }
  ssize_t unused = write(2, kCancelled, sizeof kCancelled - 1);
  (void)unused;
  RemoveWorkDirsNow();
  _exit(1);
}

}  // namespace

bool GuardDialogTerminal(std::string& error) {
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0') {
    error = "the options dialog needs a terminal, and TERM is not set";
    return false;
  }
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    error = "the options dialog needs a terminal (/dev/tty cannot be opened)";
    return false;
  }
  int status = 0;
  // With a status pointer setupterm returns an error; without one it would print a message and
  // exit.
  if (setupterm(type, tty, &status) != OK) {
    close(tty);
    error = std::string("the options dialog needs a terminal of a known type; TERM '") + type +
            "' is not in the terminal database";
    return false;
  }
  g_guard = Guard{};
  g_guard.tty = tty;
  tcgetattr(tty, &g_guard.modes);
  // Mouse reporting off (the xterm family's modes; curses turns them on
  // where the terminal has a mouse), keypad off, normal screen, cursor shown.
  const char* mouse = tigetstr(const_cast<char*>("kmous"));
  if (mouse != nullptr && mouse != reinterpret_cast<const char*>(-1))
    Append("\033[?1006l\033[?1003l\033[?1002l\033[?1000l");
  Append(tigetstr(const_cast<char*>("rmkx")));
  Append(tigetstr(const_cast<char*>("sgr0")));
  Append(tigetstr(const_cast<char*>("rmcup")));
  Append(tigetstr(const_cast<char*>("cnorm")));
  // The strings are already copied into g_guard, so the terminal entry can be freed.
  del_curterm(cur_term);
  cur_term = nullptr;
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  // Blocking all three signals keeps a second one from cutting into the restore.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  sigaction(SIGINT, &action, &g_guard.old_int);
  sigaction(SIGTERM, &action, &g_guard.old_term);
  sigaction(SIGHUP, &action, &g_guard.old_hup);
  return true;
}

void ReleaseDialogTerminal() {
  // A second call does nothing. The old handlers return before the descriptor closes.
  if (g_guard.tty < 0) return;
  sigaction(SIGINT, &g_guard.old_int, nullptr);
  sigaction(SIGTERM, &g_guard.old_term, nullptr);
  sigaction(SIGHUP, &g_guard.old_hup, nullptr);
  close(g_guard.tty);
  g_guard.tty = -1;
}
