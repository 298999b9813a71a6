// The scripted presentation: plays a fixed list of user actions against the
// live dialog, for tests and for hosts that have no terminal.
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialog.h"

namespace {

enum class ActionKind : uint8_t { kClick, kChoose, kClose };

struct ScriptAction {
  ActionKind kind;
  int32_t value;  // control id for kClick, entry index for kChoose
};

// Module state of the scripted presentation: the actions of the last script
// accepted by DialogUseScript, played from the start by every run.
struct ScriptState {
  std::vector<ScriptAction> actions;
};
ScriptState g_script;

bool ParseNumber(const std::string& word, int32_t* value) {
  if (word.empty() || word.size() > 9) return false;
  size_t start = word[0] == '-' ? 1 : 0;
  if (start == word.size()) return false;
  for (size_t i = start; i < word.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(word[i]))) return false;
  }
  *value = static_cast<int32_t>(std::strtol(word.c_str(), nullptr, 10));
  return true;
}

std::vector<std::string> SplitWords(const char* script) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = script;; ++p) {
    char ch = *p;
    bool separator = ch == '\0' || ch == ';' || std::isspace(static_cast<unsigned char>(ch));
    if (!separator) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
    if (ch == '\0') break;
  }
  return words;
}

bool ParseScript(const char* script, std::vector<ScriptAction>* actions) {
  std::vector<std::string> words = SplitWords(script);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    int32_t value = 0;
    if (w == "ok") {
      actions->push_back({ActionKind::kClick, kIdOk});
    } else if (w == "cancel") {
      actions->push_back({ActionKind::kClick, kIdCancel});
    } else if (w == "close") {
      actions->push_back({ActionKind::kClose, 0});
    } else if ((w == "click" || w == "choose") && i + 1 < words.size() &&
               ParseNumber(words[i + 1], &value)) {
      if (w == "click" && (value < -32768 || value > 32767)) return false;
      actions->push_back({w == "click" ? ActionKind::kClick : ActionKind::kChoose, value});
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

bool ScriptOpen(DialogSession&) { return true; }

void ScriptRun(DialogSession& s) {
  for (const ScriptAction& a : g_script.actions) {
    if (s.ended) return;
    switch (a.kind) {
      case ActionKind::kClick:
        DialogUserClick(s, static_cast<int16_t>(a.value));
        break;
      case ActionKind::kChoose:
        // The dialog's list: the first drop-down list of the resource.
        for (const DialogControl& c : s.controls) {
          if (c.item->kind == ControlKind::kDropDownList) {
            DialogUserChoose(s, c.item->id, a.value);
            break;
          }
        }
        break;
      case ActionKind::kClose:
        DialogUserClose(s);
        break;
    }
  }
}

void ScriptClose(DialogSession&) {}

const DialogPresentation kScriptPresentation = {
    .name = "script", .open = ScriptOpen, .run = ScriptRun, .close = ScriptClose};

}  // namespace

bool DialogUseScript(const char* script) {
  if (script == nullptr) return false;
  std::vector<ScriptAction> actions;
  if (!ParseScript(script, &actions)) return false;
  g_script.actions = std::move(actions);
  DialogSetPresentation(&kScriptPresentation);
  return true;
}
