/* Private declarations of the JPEG codec library: the error manager that
 * turns every libjpeg failure into a longjmp back to the entry point, the
 * sessions kept in the caller's work block, and the result codes. Only C
 * lives in this library, so a longjmp never crosses an object with a
 * destructor. */
#ifndef KOV_JPEG_H
#define KOV_JPEG_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs/jpeg_contract.h"

/* The entry points are the library's only exported names (the Windows build
 * exports them through its .def file). */
#if defined(__ELF__)
#define KOV_EXPORT __attribute__((visibility("default")))
#else
#define KOV_EXPORT
#endif

/* Results: the low half names the failure, the high half carries libjpeg's
 * message code when libjpeg raised it. Zero is success. */
enum KovJpegResult {
  kKovOk = 0,
  kKovBadRecord = 1,   /* a pointer or size in the record does not fit */
  kKovDatastream = 2,  /* libjpeg refused the datastream or the parameters */
  kKovSinkStopped = 3, /* the sink answered 0 */
  kKovBadTables = 4,   /* JPEGTables is not a table-specification datastream */
  kKovIncomplete = 5   /* a datastream was closed before all its rows */
};

/* libjpeg's heap use per session is bounded so that a hostile header (a
 * progressive image of 65535 x 65535) fails cleanly instead of exhausting a
 * 32-bit address space. Baseline decoding stays far below this. */
#define KOV_MAX_MEMORY (192L * 1024L * 1024L)

typedef struct KovErrorManager {
  struct jpeg_error_mgr pub;
  jmp_buf escape;
  int failed;   /* message code of the error that ended the session */
  int dataEnded; /* the datastream ran out while rows were still to decode */
} KovErrorManager;

/* Installs the error manager: errors longjmp to escape, warnings and traces
 * are counted by libjpeg and never printed; the warnings that say the data
 * ended before the rows did set dataEnded. */
struct jpeg_error_mgr *KovInitErrors(KovErrorManager *errors);
int32_t KovErrorResult(const KovErrorManager *errors);

/* Marks a session that lives in a work block, so that a data call on a block
 * that was never opened (or is already closed) is refused. */
#define KOV_EXPAND_MAGIC 0x4B4A4458u   /* "KJDX" */
#define KOV_COMPRESS_MAGIC 0x4B4A4358u /* "KJCX" */

/* The records cross the boundary at fixed offsets on the 32-bit build, where
 * every pointer field is 32 bits wide. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#define KOV_AT(record, field, at) \
  _Static_assert(offsetof(record, field) == (at), #record "." #field " at " #at)
_Static_assert(sizeof(JpegExpandParams) == 60, "JpegExpandParams is 60 bytes");
_Static_assert(sizeof(JpegCompressParams) == 72, "JpegCompressParams is 72 bytes");
KOV_AT(JpegExpandParams, lineBytes, 0);
KOV_AT(JpegExpandParams, lineBuffer, 4);
KOV_AT(JpegExpandParams, workSize, 8);
KOV_AT(JpegExpandParams, work, 12);
KOV_AT(JpegExpandParams, tablesBytes, 16);
KOV_AT(JpegExpandParams, tables, 20);
KOV_AT(JpegExpandParams, source, 24);
KOV_AT(JpegExpandParams, stripBytesLeft, 28);
KOV_AT(JpegExpandParams, rowBytes, 32);
KOV_AT(JpegExpandParams, lines, 36);
KOV_AT(JpegExpandParams, width, 38);
KOV_AT(JpegExpandParams, rows, 40);
KOV_AT(JpegExpandParams, samplingH, 42);
KOV_AT(JpegExpandParams, samplingV, 44);
KOV_AT(JpegExpandParams, colour, 46);
KOV_AT(JpegExpandParams, word50, 50);
KOV_AT(JpegExpandParams, flags, 52);
KOV_AT(JpegExpandParams, word54, 54);
KOV_AT(JpegExpandParams, word56, 56);
KOV_AT(JpegExpandParams, keepDecoder, 58);
KOV_AT(JpegCompressParams, lineBytes, 0);
KOV_AT(JpegCompressParams, lineBuffer, 4);
KOV_AT(JpegCompressParams, outSize, 8);
KOV_AT(JpegCompressParams, out, 12);
KOV_AT(JpegCompressParams, workSize, 16);
KOV_AT(JpegCompressParams, work, 20);
KOV_AT(JpegCompressParams, sink, 32);
KOV_AT(JpegCompressParams, bytesToSink, 36);
KOV_AT(JpegCompressParams, packedRowBytes, 40);
KOV_AT(JpegCompressParams, lines, 44);
KOV_AT(JpegCompressParams, width, 48);
KOV_AT(JpegCompressParams, height, 50);
KOV_AT(JpegCompressParams, xResolution, 52);
KOV_AT(JpegCompressParams, yResolution, 54);
KOV_AT(JpegCompressParams, colourModel, 56);
KOV_AT(JpegCompressParams, word58, 58);
KOV_AT(JpegCompressParams, stripRows, 60);
KOV_AT(JpegCompressParams, word62, 62);
KOV_AT(JpegCompressParams, quality, 64);
KOV_AT(JpegCompressParams, keepCompressor, 66);
#endif

/* True when the block can hold an object of the given size at its address. */
int KovBlockFits(const void *block, uint32_t blockSize, size_t need);

#endif
