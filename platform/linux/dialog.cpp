// Modal dialogs from the compiled dialog tables, running the module's own
// dialog procedure. With a terminal on standard input the dialog is shown as
// text: its localised caption and radio buttons, and a prompt for the choice.
// Without one it cannot be shown and DialogBoxParamA fails with -1, as on
// Windows when a dialog cannot be created.
//
// Tests and scripts drive the dialog without a terminal:
//   IXO_DIALOG_SCRIPT  clicks, in order, separated by commas or blanks: a
//                      control id (a radio button id checks that button and
//                      unchecks the others, as an automatic radio button
//                      does), or "ok" / "cancel" for buttons 1 and 2. An id
//                      the dialog has no control for is still sent as a
//                      command. When the clicks run out before the
//                      procedure has ended the dialog, it is closed as the
//                      close box does (command 2); if even that does not end
//                      it, the result is -1.
//   IXO_DIALOG_LOG     a file that gets one line per event: "dialog ID
//                      language LANG", "checked ID|none" after the start and
//                      after every click, "click ID", "result N".
#include <windows.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/linux/layer.h"

namespace {

const int kMaxControls = 32;
const WORD kButtonClicked = 0;

struct PostedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

}  // namespace

struct IxoWindow {
  const ResourceDialog *dialog;
  uint16_t languageId;
  DLGPROC procedure;
  bool checked[kMaxControls];
  bool ended;
  INT_PTR result;
  std::deque<PostedMessage> posted;
};

namespace {

std::vector<IxoWindow *> openDialogs;

IxoWindow *Live(HWND window) {
  for (IxoWindow *w : openDialogs)
    if (w == window) return w;
  return nullptr;
}

int ControlIndex(const IxoWindow &w, int id) {
  for (int i = 0; i < w.dialog->controlCount && i < kMaxControls; ++i)
    if (w.dialog->controls[i].id == id) return i;
  return -1;
}

class EventLog {
 public:
  EventLog() {
    const char *path = getenv("IXO_DIALOG_LOG");
    if (path && *path) file_ = fopen(path, "a");
  }
  ~EventLog() {
    if (file_) fclose(file_);
  }
  void Line(const std::string &text) {
    if (!file_) return;
    fprintf(file_, "%s\n", text.c_str());
    fflush(file_);
  }
  void Checked(const IxoWindow &w) {
    std::string ids;
    for (int i = 0; i < w.dialog->controlCount && i < kMaxControls; ++i)
      if (w.checked[i]) ids += (ids.empty() ? "" : " ") + std::to_string(w.dialog->controls[i].id);
    Line("checked " + (ids.empty() ? std::string("none") : ids));
  }

 private:
  FILE *file_ = nullptr;
};

void Dispatch(IxoWindow &w, UINT message, WPARAM wParam, LPARAM lParam) {
  w.procedure(&w, message, wParam, lParam);
  // Messages posted while a message is handled come after it, in order.
  while (!w.posted.empty() && !w.ended) {
    PostedMessage next = w.posted.front();
    w.posted.pop_front();
    w.procedure(&w, next.message, next.wParam, next.lParam);
  }
}

void Click(IxoWindow &w, int id, EventLog &log) {
  log.Line("click " + std::to_string(id));
  int index = ControlIndex(w, id);
  if (index >= 0 && w.dialog->controls[index].kind == kControlAutoRadio) {
    // The dialog's radio buttons form one group.
    for (int i = 0; i < w.dialog->controlCount && i < kMaxControls; ++i)
      if (w.dialog->controls[i].kind == kControlAutoRadio) w.checked[i] = i == index;
  }
  Dispatch(w, WM_COMMAND, MAKEWPARAM(id, kButtonClicked), 0);
  log.Checked(w);
}

// A control text without its accelerator marks ("&&" is a literal "&").
std::string Plain(const char *text) {
  std::string out;
  for (const char *p = text; *p; ++p) {
    if (*p == '&' && p[1] != '&') continue;
    if (*p == '&') ++p;
    out += *p;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

const ResourceControl *ControlById(const ResourceDialog &d, int id) {
  for (int i = 0; i < d.controlCount; ++i)
    if (d.controls[i].id == id) return &d.controls[i];
  return nullptr;
}

// The next click from the script, false when it has none left.
bool NextScripted(const char **cursor, int *id) {
  const char *p = *cursor;
  for (;;) {
    while (*p && (isspace((unsigned char)*p) || *p == ',' || *p == ';')) ++p;
    if (!*p) {
      *cursor = p;
      return false;
    }
    const char *start = p;
    while (*p && !isspace((unsigned char)*p) && *p != ',' && *p != ';') ++p;
    std::string word(start, (size_t)(p - start));
    *cursor = p;
    if (strcasecmp(word.c_str(), "ok") == 0) *id = IDOK;
    else if (strcasecmp(word.c_str(), "cancel") == 0) *id = IDCANCEL;
    else {
      char *end;
      long value = strtol(word.c_str(), &end, 10);
      if (*end || value < 0 || value > 0xFFFF) continue;  // not a click
      *id = (int)value;
    }
    return true;
  }
}

void ShowOnTerminal(const IxoWindow &w, const std::vector<int> &radios) {
  const ResourceDialog &d = *w.dialog;
  fprintf(stderr, "\n%s\n", d.caption);
  for (size_t i = 0; i < radios.size(); ++i) {
    int index = ControlIndex(w, radios[i]);
    fprintf(stderr, "  %zu (%c) %s\n", i + 1, w.checked[index] ? '*' : ' ',
            Plain(d.controls[index].text).c_str());
  }
  const ResourceControl *ok = ControlById(d, IDOK);
  const ResourceControl *cancel = ControlById(d, IDCANCEL);
  fprintf(stderr, "  [Enter] %s   [c] %s\n> ", ok ? Plain(ok->text).c_str() : "OK",
          cancel ? Plain(cancel->text).c_str() : "Cancel");
  fflush(stderr);
}

// The next click typed at the terminal, false at the end of input.
bool NextTyped(const IxoWindow &w, int *id) {
  std::vector<int> radios;
  for (int i = 0; i < w.dialog->controlCount && i < kMaxControls; ++i)
    if (w.dialog->controls[i].kind == kControlAutoRadio) radios.push_back(w.dialog->controls[i].id);
  for (;;) {
    ShowOnTerminal(w, radios);
    char line[64];
    if (!fgets(line, sizeof line, stdin)) return false;
    char *p = line;
    while (isspace((unsigned char)*p)) ++p;
    char *end = p + strlen(p);
    while (end > p && isspace((unsigned char)end[-1])) *--end = '\0';
    if (!*p || strcasecmp(p, "o") == 0 || strcasecmp(p, "ok") == 0) {
      *id = IDOK;
      return true;
    }
    if (strcasecmp(p, "c") == 0 || strcasecmp(p, "cancel") == 0 || strcasecmp(p, "q") == 0) {
      *id = IDCANCEL;
      return true;
    }
    char *numberEnd;
    long n = strtol(p, &numberEnd, 10);
    if (!*numberEnd && n >= 1 && (size_t)n <= radios.size()) {
      *id = radios[(size_t)n - 1];
      return true;
    }
  }
}

const ResourceDialog *FindDialog(uint16_t id, uint16_t *languageId) {
  const ResourceLanguage *choices[] = {&layer::CurrentLanguage(),
                                       layer::FindLanguage(ResourceFallbackLanguage)};
  for (const ResourceLanguage *language : choices) {
    if (!language) continue;
    for (int i = 0; i < language->dialogCount; ++i) {
      if (language->dialogs[i].id == id) {
        *languageId = language->languageId;
        return &language->dialogs[i];
      }
    }
  }
  return nullptr;
}

}  // namespace

extern "C" {

INT_PTR DialogBoxParamA(HINSTANCE, LPCSTR templateName, HWND, DLGPROC procedure,
                        LPARAM initParam) {
  // Dialogs are named by number only.
  if (!procedure || ((uintptr_t)templateName >> 16) != 0) return -1;
  uint16_t languageId = 0;
  const ResourceDialog *dialog = FindDialog((uint16_t)(uintptr_t)templateName, &languageId);
  if (!dialog) return -1;
  const char *script = getenv("IXO_DIALOG_SCRIPT");
  bool typed = !script && isatty(STDIN_FILENO);
  if (!script && !typed) return -1;

  IxoWindow w{dialog, languageId, procedure, {}, false, 0, {}};
  openDialogs.push_back(&w);
  EventLog log;
  log.Line("dialog " + std::to_string(dialog->id) + " language " + std::to_string(languageId));
  Dispatch(w, WM_INITDIALOG, 0, initParam);
  log.Checked(w);
  const char *cursor = script;
  int id;
  while (!w.ended) {
    bool more = typed ? NextTyped(w, &id) : NextScripted(&cursor, &id);
    if (!more) break;
    Click(w, id, log);
  }
  if (!w.ended) {
    Click(w, IDCANCEL, log);
    if (!w.ended) w.result = -1;
  }
  log.Line("result " + std::to_string((long long)w.result));
  for (size_t i = 0; i < openDialogs.size(); ++i)
    if (openDialogs[i] == &w) openDialogs.erase(openDialogs.begin() + (long)i);
  return w.result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  IxoWindow *w = Live(dialog);
  if (!w) return FALSE;
  w->ended = true;
  w->result = result;
  return TRUE;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  IxoWindow *w = Live(dialog);
  if (!w) return FALSE;
  for (int i = 0; i < w->dialog->controlCount && i < kMaxControls; ++i) {
    int id = w->dialog->controls[i].id;
    if (id >= first && id <= last) w->checked[i] = id == check;
  }
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  IxoWindow *w = Live(dialog);
  if (!w) return BST_UNCHECKED;
  int index = ControlIndex(*w, id);
  return index >= 0 && w->checked[index] ? BST_CHECKED : BST_UNCHECKED;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // No window is the thread's own queue, which accepts the message; with no
  // window to deliver it to, nothing here ever reads it.
  if (!window) return TRUE;
  IxoWindow *w = Live(window);
  if (!w) return FALSE;
  w->posted.push_back(PostedMessage{message, wParam, lParam});
  return TRUE;
}

}  // extern "C"
