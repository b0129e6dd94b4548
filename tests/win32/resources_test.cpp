// The string tables and dialog 4008 in every language of the resources,
// compared with the texts table the resources are generated from, plus a few
// texts spelled out here as a check on the generation itself.
#include "harness.h"

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "resources/resource_tables.h"

namespace {

// The first call asks for the length, which includes the closing zero because of the -1; the final
// resize drops that zero. Invalid input gives a marker text, so a comparison fails with something
// readable.
std::wstring Wide(const char *utf8) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (n <= 0) return L"<invalid UTF-8>";
  std::wstring out((size_t)n, L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &out[0], n);
  out.resize((size_t)n - 1);
  return out;
}

// Formats in decimal, so string 207 appears as 207 in the messages.
std::string Hex(int v) {
  char text[16];
  snprintf(text, sizeof text, "%d", v);
  return text;
}

// A string straight from its block of sixteen in one language; false when the
// block or the string is missing.
bool StringInLanguage(UINT id, WORD language, std::wstring *out) {
  HMODULE module = ixotest::Plugin();
  // Blocks are numbered from 1 and hold sixteen strings each: id 207 is entry 15 of block 207 / 16
  // + 1 = 13.
  HRSRC found = FindResourceExW(module, (LPCWSTR)RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
  if (!found) return false;
  const WORD *p = static_cast<const WORD *>(LockResource(LoadResource(module, found)));
  // The resource size is in bytes, while the walk counts 16-bit words.
  const WORD *end = p + SizeofResource(module, found) / 2;
  if (!p) return false;
  // Each entry is a length word followed by that many characters, so the only way to reach one is
  // to step over those before it. An unused entry is a lone zero and advances by one word.
  for (UINT i = 0; i < id % 16; ++i) {
    if (p >= end) return false;
    p += 1 + *p;
  }
  // A zero length marks an unused slot and counts as missing, so an empty string cannot be told
  // from an absent one. The last condition rejects a text that would run past the block.
  if (p >= end || *p == 0 || p + 1 + *p > end) return false;
  // The stored text has no closing zero, so the length must be given.
  out->assign(reinterpret_cast<const wchar_t *>(p + 1), *p);
  return true;
}

// Collects what the enumeration callback reports. A set makes the order of the resources
// irrelevant when compared with TableLanguages.
struct LanguageSet {
  std::set<WORD> languages;
};

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
  reinterpret_cast<LanguageSet *>(param)->languages.insert(language);
  // Returning FALSE would end the enumeration after the first language.
  return TRUE;
}

std::set<WORD> TableLanguages() {
  std::set<WORD> out;
  for (int i = 0; i < ResourceLanguageCount; ++i) out.insert(ResourceLanguages[i].languageId);
  return out;
}

// A cursor over a dialog template.
struct TemplateReader {
  const BYTE *p;
  WORD Word() {
    WORD v;
    memcpy(&v, p, 2);
    p += 2;
    return v;
  }
  DWORD Dword() {
    DWORD v;
    memcpy(&v, p, 4);
    p += 4;
    return v;
  }
  // A name or ordinal: 0xFFFF then a number, or zero-terminated text.
  std::wstring NameOrOrdinal(int *ordinal) {
    *ordinal = -1;
    WORD first = Word();
    if (first == 0xFFFF) {
      *ordinal = Word();
      return std::wstring();
    }
    std::wstring text;
    // The word already read is the first character. If it is zero the name is empty, and ordinal
    // stays -1.
    for (WORD c = first; c != 0; c = Word()) text += (wchar_t)c;
    return text;
  }
  // For fields expected to hold text; an ordinal there comes out as an empty string.
  std::wstring Text() {
    int ordinal;
    return NameOrOrdinal(&ordinal);
  }
  // Alignment counts from the start of the template, not from the address: offset 54 moves on to
  // 56, and 56 stays.
  void AlignDword(const BYTE *start) {
    while ((p - start) % 4) ++p;
  }
};

// Returns a pointer into the table, or null if the language has no dialog with this id.
const ResourceDialog *TableDialog(const ResourceLanguage &language, int id) {
  for (int i = 0; i < language.dialogCount; ++i)
    if (language.dialogs[i].id == id) return &language.dialogs[i];
  return nullptr;
}

}  // namespace

IXO_TEST(StringTablesCarryEveryTextInEveryLanguage) {
  REQUIRE(ResourceLanguageCount == 14);
  for (int l = 0; l < ResourceLanguageCount; ++l) {
    const ResourceLanguage &language = ResourceLanguages[l];
    for (int s = 0; s < language.stringCount; ++s) {
      std::wstring got;
      const std::string where = std::string(language.name) + " string " + Hex(language.strings[s].id);
      if (!StringInLanguage(language.strings[s].id, language.languageId, &got)) {
        ixotest::Fail(__FILE__, __LINE__, where + " missing");
        // Goes on to the next string, so one run reports all the missing ones.
        continue;
      }
      std::wstring want = Wide(language.strings[s].text);
      if (got != want)
        ixotest::Fail(__FILE__, __LINE__,
                      where + ": " + ixotest::Describe(got) + " != " + ixotest::Describe(want));
    }
  }
}

IXO_TEST(ResourcesHoldExactlyTheFourteenLanguages) {
  std::set<WORD> want = TableLanguages();
  // The ids stand for their blocks: 6, 7, 13 and 251. Comparing whole sets catches a language too
  // many as well as one missing.
  for (UINT block : {82u / 16 + 1, 100u / 16 + 1, 200u / 16 + 1, 4003u / 16 + 1}) {
    LanguageSet found;
    EnumResourceLanguagesW(ixotest::Plugin(), (LPCWSTR)RT_STRING, MAKEINTRESOURCEW(block),
                           CollectLanguage, reinterpret_cast<LONG_PTR>(&found));
    CHECK(found.languages == want);
  }
  LanguageSet dialogs;
  EnumResourceLanguagesW(ixotest::Plugin(), (LPCWSTR)RT_DIALOG, MAKEINTRESOURCEW(4008),
                         CollectLanguage, reinterpret_cast<LONG_PTR>(&dialogs));
  CHECK(dialogs.languages == want);
}

// Texts written out here rather than taken from the table: a fault in the
// generation or in the resource compiler's reading of the script (a code
// page) shows as a difference.
IXO_TEST(SampleTextsSurviveTheResourceCompiler) {
  // Spelling and trailing blanks are part of the expected text. A \x escape takes in every hex
  // digit that follows, so the character after it must not be one, like the t after \x00fc.
  struct Sample {
    WORD language;
    UINT id;
    const wchar_t *text;
  } samples[] = {
      {1031, 207, L"Dieser Bildtyp wird nicht unterst\x00fctzt."},
      {1042, 4005, L"\xc555\xcd95\xc720\xd615"},
      {1041, 205, L"\x3053\x306e\x5727\x7e2e\x306e\x65b9\x6cd5\x304c\x30b5\x30dd\x30fc\x30c8"
                  L"\x3057\x3066\x3044\x307e\x305b\x3093."},
      {1033, 200, L"Unpredictable eror!"},
      {1033, 82, L"DEDIZO.INI"},
      {1040, 207, L"Non supporto questo tipo di immagine. "},
      {1046, 207, L"Este tipo de imagem n\x00e3o ?suportado."},
      {2052, 203, L"\x5185\x5b58\x4e0d\x8db3\xff01"},
      {1028, 100, L"\x6a94\x6848 I/O DLL"},
      {1053, 4005, L"CompressType"},
  };
  for (const Sample &s : samples) {
    std::wstring got;
    CHECK(StringInLanguage(s.id, s.language, &got));
    CHECK_EQ(got, std::wstring(s.text));
  }
}

// LoadStringW picks the language through the system's resource lookup: with
// the thread's UI language set it returns that language's text.
IXO_TEST(LoadStringFollowsTheThreadLanguage) {
  // Both settings belong to the thread, so they are kept here and put back at the end for the
  // tests that follow.
  LANGID before = GetThreadUILanguage();
  LCID localeBefore = GetThreadLocale();
  int checked = 0;
  for (int l = 0; l < ResourceLanguageCount; ++l) {
    const ResourceLanguage &language = ResourceLanguages[l];
    // A language the system does not accept is passed over; checked counts those that were really
    // tried.
    if (SetThreadUILanguage(language.languageId) != language.languageId) continue;
    SetThreadLocale(MAKELCID(language.languageId, SORT_DEFAULT));
    ++checked;
    for (UINT id : {100u, 205u, 207u, 4005u}) {
      const char *text = nullptr;
      for (int s = 0; s < language.stringCount; ++s)
        if (language.strings[s].id == id) text = language.strings[s].text;
      REQUIRE(text != nullptr);
      wchar_t buffer[256];
      int n = LoadStringW(ixotest::Plugin(), id, buffer, 256);
      // LoadStringW returns the length without the closing zero, and 0 on failure, which becomes
      // an empty string and so a reported difference.
      std::wstring got(buffer, n > 0 ? (size_t)n : 0);
      if (got != Wide(text))
        ixotest::Fail(__FILE__, __LINE__,
                      std::string(language.name) + " " + Hex((int)id) + ": " +
                          ixotest::Describe(got) + " != " + ixotest::Describe(Wide(text)));
      // The ANSI call gives the same text in the process code page, for the
      // languages that code page can spell.
      BOOL lossy = FALSE;
      char want[512];
      // Without WC_NO_BEST_FIT_CHARS a character could turn into a similar one without setting
      // lossy, and the comparison would then expect the wrong text.
      int wn = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Wide(text).c_str(), -1, want,
                                   sizeof want, nullptr, &lossy);
      if (wn > 0 && !lossy) {
        char ansi[512];
        int an = LoadStringA(ixotest::Plugin(), id, ansi, sizeof ansi);
        CHECK_EQ(std::string(ansi, an > 0 ? (size_t)an : 0), std::string(want));
      }
    }
  }
  // Restored before the skip, so that the thread gets its settings back on that path too.
  SetThreadUILanguage(before);
  SetThreadLocale(localeBefore);
  // With no language tried, the loop has compared nothing, so the test is reported as skipped and
  // not as passed.
  if (!checked) SKIP("the system does not switch the thread UI language");
}

// The process code page of this run (run.sh starts the host once per locale)
// spells the ANSI texts of its own language exactly.
IXO_TEST(LoadStringAInTheProcessLanguage) {
  LANGID ui = GetUserDefaultUILanguage();
  const ResourceLanguage *language = nullptr;
  // The whole language id must match, sublanguage included; another variant of the same language
  // does not count.
  for (int l = 0; l < ResourceLanguageCount; ++l)
    if (ResourceLanguages[l].languageId == ui) language = &ResourceLanguages[l];
  if (!language) SKIP("no resources in the user's language " + Hex(ui));
  for (int s = 0; s < language->stringCount; ++s) {
    std::wstring wide = Wide(language->strings[s].text);
    char want[512];
    BOOL lossy = FALSE;
    int wn = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, want,
                                 sizeof want, nullptr, &lossy);
    // Here a text the code page cannot spell is a failure, whereas the test above leaves such
    // texts out.
    if (wn <= 0 || lossy) {
      ixotest::Fail(__FILE__, __LINE__,
                    std::string("code page ") + Hex((int)GetACP()) + " cannot spell " +
                        language->name + " " + Hex(language->strings[s].id));
      continue;
    }
    char ansi[512];
    int an = LoadStringA(ixotest::Plugin(), language->strings[s].id, ansi, sizeof ansi);
    CHECK_EQ(std::string(ansi, an > 0 ? (size_t)an : 0), std::string(want));
  }
  printf("  (user language %d, code page %u)\n", ui, GetACP());
}

IXO_TEST(DialogTemplateMatchesTheTableInEveryLanguage) {
  HMODULE module = ixotest::Plugin();
  for (int l = 0; l < ResourceLanguageCount; ++l) {
    const ResourceLanguage &language = ResourceLanguages[l];
    const ResourceDialog *want = TableDialog(language, 4008);
    REQUIRE(want != nullptr);
    const std::string where = std::string(language.name) + " dialog";
    HRSRC found = FindResourceExW(module, (LPCWSTR)RT_DIALOG, MAKEINTRESOURCEW(4008),
                                  language.languageId);
    if (!found) {
      ixotest::Fail(__FILE__, __LINE__, where + " missing");
      continue;
    }
    const BYTE *start = static_cast<const BYTE *>(LockResource(LoadResource(module, found)));
    REQUIRE(start != nullptr);
    TemplateReader r{start};
    DWORD style = r.Dword();
    r.Dword();  // extended style
    WORD count = r.Word();
    // The declarators are evaluated from left to right, which keeps the reads in template order.
    // The cast to short keeps negative coordinates negative.
    short x = (short)r.Word(), y = (short)r.Word(), cx = (short)r.Word(), cy = (short)r.Word();
    int ordinal;
    r.NameOrOrdinal(&ordinal);  // menu
    r.NameOrOrdinal(&ordinal);  // class
    std::wstring caption = r.Text();
    // The point size and font name follow the caption only when this bit is set. Without it the
    // reads below would take control data for the font.
    CHECK((style & DS_SETFONT) != 0);
    WORD points = r.Word();
    std::wstring font = r.Text();
    const DWORD frame = DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU;
    CHECK_EQ((long long)(style & frame), (long long)frame);
    // Together with the check above this fixes the style exactly: all the frame bits are present,
    // and nothing but the font bit is added.
    CHECK_EQ((long long)(style & ~(frame | DS_SETFONT)), 0LL);
    CHECK_EQ(caption, Wide(want->caption));
    CHECK_EQ(font, Wide(want->fontName));
    CHECK_EQ((int)points, (int)want->fontSize);
    CHECK_EQ((int)x, (int)want->x);
    CHECK_EQ((int)y, (int)want->y);
    CHECK_EQ((int)cx, (int)want->cx);
    CHECK_EQ((int)cy, (int)want->cy);
    CHECK_EQ((int)count, want->controlCount);
    // Bounded by both counts, so a mismatch already reported above does not lead past the end of
    // the table or the template.
    for (int c = 0; c < count && c < want->controlCount; ++c) {
      const ResourceControl &wc = want->controls[c];
      // Each control starts on a 32-bit boundary, so the gap after the font name or after the
      // previous control has to be skipped first.
      r.AlignDword(start);
      DWORD cstyle = r.Dword();
      r.Dword();
      short px = (short)r.Word(), py = (short)r.Word(), pcx = (short)r.Word(),
            pcy = (short)r.Word();
      WORD id = r.Word();
      int classOrdinal;
      r.NameOrOrdinal(&classOrdinal);
      std::wstring text = r.Text();
      WORD extra = r.Word();
      // Steps over the control's creation data, whose size in bytes was just read; otherwise the
      // next control would be read from inside it.
      r.p += extra;
      CHECK_EQ((int)id, (int)wc.id);
      CHECK_EQ(classOrdinal, 0x0080);  // a button
      // The low four bits hold the button's type, so other style bits do not disturb the
      // comparison.
      DWORD kind = cstyle & 0x0F;
      CHECK_EQ((long long)kind, wc.kind == kControlAutoRadio ? (long long)BS_AUTORADIOBUTTON
                                                             : (long long)BS_PUSHBUTTON);
      CHECK((cstyle & (WS_CHILD | WS_VISIBLE)) == (WS_CHILD | WS_VISIBLE));
      CHECK_EQ(text, Wide(wc.text));
      CHECK_EQ((int)px, (int)wc.x);
      CHECK_EQ((int)py, (int)wc.y);
      CHECK_EQ((int)pcx, (int)wc.cx);
      CHECK_EQ((int)pcy, (int)wc.cy);
    }
  }
}

// Layouts spelled out here: the Japanese two-column dialog and a wider one.
IXO_TEST(SampleDialogLayouts) {
  const ResourceLanguage *japanese = nullptr;
  for (int l = 0; l < ResourceLanguageCount; ++l)
    if (ResourceLanguages[l].languageId == 1041) japanese = &ResourceLanguages[l];
  REQUIRE(japanese != nullptr);
  // Checks the table alone; the test before this one ties the table to the built templates.
  const ResourceDialog *d = TableDialog(*japanese, 4008);
  REQUIRE(d != nullptr);
  CHECK_EQ((int)d->cx, 195);
  CHECK_EQ((int)d->cy, 95);
  CHECK_EQ((int)d->fontSize, 9);
  CHECK_EQ(Wide(d->fontName), std::wstring(L"\xff2d\xff33 \xff30\x30b4\x30b7\x30c3\x30af"));
  // Controls are picked by position, so reordering them in the table means changing the indexes
  // here as well.
  CHECK_EQ(Wide(d->controls[1].text), std::wstring(L"\xff77\xff6c\xff9d\xff7e\xff99"));
  CHECK_EQ((int)d->controls[4].x, 112);  // 4012 in the second column
  CHECK_EQ((int)d->controls[6].cy, 6);   // 4017 at 24, 44, 34 x 6
}
