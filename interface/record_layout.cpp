// The records that cross the boundary must have, on the 32-bit Windows build,
// exactly the sizes and offsets the host and the codec libraries were built
// with. On 64-bit builds the handle and address fields widen and only the
// field order is kept, so the checks apply where pointers are 32 bits.
#include <stddef.h>

#include "interface/module.h"

namespace {

constexpr bool kNarrow = sizeof(void *) == 4;

static_assert(!kNarrow || sizeof(ImageInfo) == 52, "ImageInfo is 52 bytes");
static_assert(!kNarrow || offsetof(ImageInfo, width) == 4, "ImageInfo.width at 4");
static_assert(!kNarrow || offsetof(ImageInfo, lineBytes) == 12, "ImageInfo.lineBytes at 12");
static_assert(!kNarrow || offsetof(ImageInfo, bitCount) == 16, "ImageInfo.bitCount at 16");
static_assert(!kNarrow || offsetof(ImageInfo, xResolution) == 20, "ImageInfo.xResolution at 20");
static_assert(!kNarrow || offsetof(ImageInfo, reserved) == 28, "ImageInfo.reserved at 28");
static_assert(!kNarrow || offsetof(ImageInfo, palette) == 32, "ImageInfo.palette at 32");
static_assert(!kNarrow || offsetof(ImageInfo, presetB) == 40, "ImageInfo.presetB at 40");
static_assert(!kNarrow || offsetof(ImageInfo, formatNumber) == 44, "ImageInfo.formatNumber at 44");
static_assert(!kNarrow || offsetof(ImageInfo, presetC) == 48, "ImageInfo.presetC at 48");

static_assert(!kNarrow || sizeof(PixelStore) == 12, "PixelStore is 12 bytes");
static_assert(!kNarrow || offsetof(PixelStore, kind) == 4, "PixelStore.kind at 4");
static_assert(!kNarrow || offsetof(PixelStore, location) == 8, "PixelStore.location at 8");

static_assert(IXO_CAPABILITY_BYTES == 44, "the capability record is 44 bytes");

static_assert(!kNarrow || sizeof(CcittParams) == 44, "CcittParams is 44 bytes");
static_assert(!kNarrow || offsetof(CcittParams, options) == 26, "CcittParams.options at 26");
static_assert(!kNarrow || offsetof(CcittParams, table) == 40, "CcittParams.table at 40");
static_assert(!kNarrow || sizeof(JpegExpandParams) == 60, "JpegExpandParams is 60 bytes");
static_assert(!kNarrow || sizeof(JpegCompressParams) == 72, "JpegCompressParams is 72 bytes");

static_assert(sizeof(int32_t) == 4 && sizeof(int16_t) == 2, "fixed-width fields");

}  // namespace
