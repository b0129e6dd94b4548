// String resources in the language the environment asks for: every text of
// the table for every language, the locale rules, and cutting to the buffer.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "layer_util.h"

namespace {

using layertest::ScopedEnv;

// Loads strings while the locale variables are set to known values and compares them with texts
// written out here and with the whole of texts.json. This helper does the loading for most tests:
// it fills the buffer with 'X' first, so a missing closing zero shows, and checks that the
// returned count is the length in bytes. For a size of 0 or less there is no text to read, so it
// returns the count in angle brackets, as in "<0>".
std::string Load(UINT id, int size = 512) {
  std::vector<char> buffer((size_t)(size > 0 ? size : 1), 'X');
  int n = LoadStringA(nullptr, id, buffer.data(), size);
  if (size <= 0) return "<" + std::to_string(n) + ">";
  EXPECT_EQ((size_t)n, strlen(buffer.data()));
  return std::string(buffer.data());
}

// The locale values and what they select, spelled out: (LC_ALL, LC_MESSAGES,
// LANG, string 207 in the expected language).
struct LocaleCase {
  // The variables stand in order of precedence, and the first that is neither null nor empty
  // decides: fi_FI, fr_FR, de_DE gives Finnish, but with an empty first value French is chosen.
  const char *all;
  const char *messages;
  const char *lang;
  const char *want207;
};

const char kEnglish207[] = "Do not support this kind of image type.";
const char kGerman207[] = "Dieser Bildtyp wird nicht unterstützt.";

class LocaleChoice : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleChoice, PicksTheLanguage) {
  const LocaleCase &c = GetParam();
  ScopedEnv env;
  env.Set("LC_ALL", c.all);
  env.Set("LC_MESSAGES", c.messages);
  env.Set("LANG", c.lang);
  EXPECT_EQ(Load(207), c.want207);
}

// Territory, encoding and modifier do not matter for most languages: de_AT and plain de both give
// German. Chinese is the exception, where TW and HK select the traditional text and CN and SG the
// simplified one. A locale naming GB18030 still gets the same UTF-8 text. C, POSIX, unknown and
// unset locales give English.
INSTANTIATE_TEST_SUITE_P(
    Layer, LocaleChoice,
    ::testing::Values(
        LocaleCase{nullptr, nullptr, "de_DE.UTF-8", kGerman207},
        LocaleCase{nullptr, nullptr, "de_AT", kGerman207},
        LocaleCase{nullptr, nullptr, "de", kGerman207},
        LocaleCase{nullptr, nullptr, "C", kEnglish207},
        LocaleCase{nullptr, nullptr, "POSIX", kEnglish207},
        LocaleCase{nullptr, nullptr, "xx_YY.UTF-8", kEnglish207},
        LocaleCase{nullptr, nullptr, nullptr, kEnglish207},
        LocaleCase{nullptr, nullptr, "zh_TW.UTF-8", "不支援此種影像型態"},
        LocaleCase{nullptr, nullptr, "zh_HK", "不支援此種影像型態"},
        LocaleCase{nullptr, nullptr, "zh_CN.GB18030", "不支持此类图像类型。"},
        LocaleCase{nullptr, nullptr, "zh_SG", "不支持此类图像类型。"},
        LocaleCase{nullptr, nullptr, "pt_BR.UTF-8", "Este tipo de imagem não ?suportado."},
        LocaleCase{nullptr, nullptr, "pt_PT", "Este tipo de imagem não ?suportado."},
        LocaleCase{nullptr, nullptr, "es_MX", "No se admite este tipo de imagen."},
        LocaleCase{nullptr, nullptr, "sv_FI@euro", "Stöder inte denna bildtyp."},
        LocaleCase{"fi_FI", "fr_FR", "de_DE", "Tätä kuvatyyppiä ei tueta."},
        LocaleCase{"", "fr_FR", "de_DE", "Ne se supporte pas cet genre de type d'image."},
        LocaleCase{nullptr, "", "nl_NL", "Dit bestandstype wordt niet ondersteund."},
        LocaleCase{"C", nullptr, "de_DE", kEnglish207}));

// Texts written out here, so that a fault of the generation shows.
TEST(Strings, SampleTextsInTheirLanguages) {
  struct Sample {
    const char *lang;
    UINT id;
    const char *text;
  } samples[] = {
      {"ko_KR.UTF-8", 4005, "압축유형"},
      {"ko_KR.UTF-8", 4003, "TIFF"},
      {"ja_JP.UTF-8", 205, "この圧縮の方法がサポートしていません."},
      {"it_IT", 207, "Non supporto questo tipo di immagine. "},
      {"da_DK", 100, "I/O DLL-fil"},
      {"es_ES", 100, "DLL de E/S de archivo"},
      {"en_US", 200, "Unpredictable eror!"},
      {"en_US", 82, "DEDIZO.INI"},
      {"de_DE", 4005, "CompressType"},
      {"de_DE", 1002, "JPEG"},
      {"de_DE", 1003, "QFACTOR"},
  };
  for (const Sample &s : samples) {
    ScopedEnv env;
    // Both variables outrank LANG, so a value left from the tester's own environment would hide
    // the language under test.
    env.Set("LC_ALL", nullptr);
    env.Set("LC_MESSAGES", nullptr);
    env.Set("LANG", s.lang);
    EXPECT_EQ(Load(s.id), s.text) << s.lang << " " << s.id;
  }
}

// Every string of texts.json, read by Python, comes back in its language.
TEST(Strings, EveryTextOfTheTableInEveryLanguage) {
  const char *source = getenv("IXO_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "IXO_SOURCE_DIR not set";
  // Prints one line per string: locale, id and the UTF-8 bytes in hex, which keeps blanks and line
  // breaks inside a text from splitting the fields. A language's own strings override the shared
  // ones.
  std::string command =
      "/usr/bin/python3 -c '"
      "import json,sys\n"
      "d=json.load(open(sys.argv[1],encoding=\"utf-8\"))\n"
      "for l in d[\"languages\"]:\n"
      "  s=dict(d[\"shared_strings\"]); s.update(l[\"strings\"])\n"
      "  for k,v in s.items(): print(l[\"locales\"][0], k, v.encode().hex())\n"
      "' " + std::string(source) + "/resources/texts.json";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[4096];
  int count = 0;
  std::map<std::string, int> perLanguage;
  while (fgets(line, sizeof line, pipe)) {
    char locale[32], hex[4000];
    unsigned id;
    // An empty text prints no third field, so sscanf returns 2 and leaves hex alone; without this
    // it would hold undefined bytes.
    hex[0] = '\0';
    int fields = sscanf(line, "%31s %u %3999s", locale, &id, hex);
    ASSERT_GE(fields, 2) << line;
    std::string text;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
      unsigned byte;
      sscanf(hex + i, "%2x", &byte);
      text += (char)byte;
    }
    ScopedEnv env;
    env.Set("LC_ALL", nullptr);
    env.Set("LC_MESSAGES", nullptr);
    env.Set("LANG", locale);
    EXPECT_EQ(Load(id), text) << locale << " " << id;
    ++count;
    ++perLanguage[locale];
  }
  pclose(pipe);
  // These totals make the test fail when the script prints nothing, in which case the loop above
  // would check nothing.
  EXPECT_EQ(perLanguage.size(), 14u);
  for (auto &language : perLanguage) EXPECT_EQ(language.second, 15) << language.first;
}

TEST(Strings, CutToTheBufferOnWholeCharacters) {
  ScopedEnv env("LC_ALL", "ja_JP.UTF-8");
  // "未知なエラー!": six three-byte characters and "!".
  EXPECT_EQ(Load(200, 4), "未");
  // Five bytes are free beside the zero, but the second character would need six, so only the
  // first is kept; size 7 has room for both.
  EXPECT_EQ(Load(200, 6), "未");
  EXPECT_EQ(Load(200, 7), "未知");
  EXPECT_EQ(Load(200, 1), "");
  EXPECT_EQ(Load(200, 0), "<0>");
  env.Set("LC_ALL", "C");
  EXPECT_EQ(Load(82, 5), "DEDI");
  EXPECT_EQ(Load(82, 11), "DEDIZO.INI");
}

TEST(Strings, MissingIdGivesZeroAndAnEmptyBuffer) {
  char buffer[8] = "garbage";
  // String 200 exists, but not under an id raised by 16384. The buffer starts with text in it, so
  // the check below proves that the call itself writes the zero.
  EXPECT_EQ(LoadStringA(nullptr, 16384 + 200, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(LoadStringA(nullptr, 4008, buffer, sizeof buffer), 0);  // a dialog, not a string
  EXPECT_EQ(LoadStringA(nullptr, 100, nullptr, 10), 0);
}

}  // namespace
