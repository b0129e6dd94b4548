// Message boxes never block: the text goes to standard error as one line,
// "caption: text", and the box reports the OK button.
#include <windows.h>

#include <stdio.h>
#include <unistd.h>

namespace {

// A line break in a text would split the one line a reader of the log expects.
void PutFlat(const char *text) {
  for (const char *p = text; *p; ++p) fputc(*p == '\n' || *p == '\r' ? ' ' : *p, stderr);
}

}  // namespace

extern "C" {

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
  // The system's caption when none is given.
  PutFlat(caption ? caption : "Error");
  fputs(": ", stderr);
  PutFlat(text ? text : "");
  fputc('\n', stderr);
  fflush(stderr);
  return IDOK;
}

// The beep is the terminal's bell, and only when someone can hear it.
BOOL MessageBeep(UINT) {
  if (isatty(STDERR_FILENO)) {
    fputc('\a', stderr);
    fflush(stderr);
  }
  return TRUE;
}

HWND GetActiveWindow(void) { return nullptr; }

}  // extern "C"
