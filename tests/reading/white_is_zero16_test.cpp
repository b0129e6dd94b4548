// 16-bit WhiteIsZero grey reaches the host inverted and most significant byte
// first, in either byte order of the file, as libtiff decodes it.
#include <gtest/gtest.h>

#include <string>

#include "reading_support.h"

namespace {

TEST(WhiteIsZero16, BothByteOrdersMatchLibtiff) {
  for (const char *order : {"<", ">"}) {
    SCOPED_TRACE(order);
    std::string path = ScratchPath(std::string("wiz16") + (order[0] == '<' ? "le" : "be") + ".tif");
    std::string script = "import numpy, tifffile\n"
                         "a = (numpy.arange(7 * 5, dtype=numpy.uint16) * 1871).reshape(5, 7)\n"
                         "tifffile.imwrite('" + path + "', a.astype('" + order + "u2'), "
                         "photometric='miniswhite', byteorder='" + order + "')\n";
    ASSERT_TRUE(RunCommand("/usr/bin/python3 -c \"" + script + "\""));
    Dib expected;
    std::string why;
    ASSERT_TRUE(OracleDib(path, false, &expected, &why)) << why;
    ModuleRead got = ReadWithModule(path, kKindAddress);
    ASSERT_EQ(got.result, 1) << got.errorCode;
    for (int32_t r = 0; r < expected.height; ++r) EXPECT_EQ(TopRow(got.dib, r), TopRow(expected, r)) << r;
  }
}

}  // namespace
