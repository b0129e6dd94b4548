// The saves of tests/win32/save_cases.h through the Linux build: each must
// succeed and be readable by libtiff. With IXO_SAVE_CASES_DIR set the files
// stay in that folder, where tests/win32/run.sh compares them byte for byte
// with the Windows build's saves of the same host images.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "writing_util.h"

#include "../win32/save_cases.h"

namespace {

class SaveCases : public ::testing::TestWithParam<savecases::SaveCase> {};

TEST_P(SaveCases, SavedAndReadableByLibtiff) {
  const savecases::SaveCase &c = GetParam();
  if (!BindCodecsForTest()) GTEST_SKIP() << "the codec libraries cannot be bound";
  TempDir scratch;
  const char *given = getenv("IXO_SAVE_CASES_DIR");
  std::string folder = given && *given ? std::string(given) : scratch.path();
  mkdir(folder.c_str(), 0755);
  UseSettings(scratch, std::to_string(c.compressType), savecases::kQuality);
  std::string path = folder + "/" + savecases::CaseFileName(c);

  // The same calls as the Windows host makes: header, then the pixels from
  // a movable memory block.
  HPALETTE palette = savecases::CasePalette(c);
  ImageInfo info = savecases::CaseInfo(c, palette);
  GlobalStore store(savecases::CaseImage(c));
  int fd = OpenForWriting(path);
  ASSERT_GE(fd, 0);
  int32_t header = ixoSaveHeader(fd, &info, 0, 0);
  int32_t image = header ? ixoSaveImg(fd, &store.store) : 0;
  close(fd);
  if (palette) DeleteObject(palette);
  ASSERT_EQ(header, 1);
  ASSERT_EQ(image, 1) << "ErrorCode " << ErrorCode;

  std::vector<uint32_t> pixels = ReadRgbaWithLibtiff(path);
  EXPECT_EQ(pixels.size(), (size_t)c.width * c.height) << "libtiff cannot decode it";
}

INSTANTIATE_TEST_SUITE_P(EveryCompression, SaveCases, ::testing::ValuesIn(savecases::kSaveCases),
                         [](const ::testing::TestParamInfo<savecases::SaveCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
