/* Compressing: DIB rows (8-bit grey, or 24-bit blue-green-red) to JPEG
 * datastreams. For TIFF the strips are abbreviated image datastreams (no
 * tables) and the tables go once into a table-specification datastream for
 * JPEGTables; both are made from the same quality, so they always agree.
 *
 * The record's fixed words, as this library reads them:
 *   58  the luma sampling factor of a colour image (2: chroma halved both
 *       ways, the TIFF YCbCrSubSampling 2, 2); 0 or 1: no subsampling;
 *   60  rows of the datastream the next KovJPEGCompressOpen starts; 0 means
 *       the image height at 50 (one strip for the whole image);
 *   62  bit 0 set: abbreviated image datastreams for TIFF strips; clear: a
 *       complete JFIF interchange datastream carrying the resolutions;
 *   66  keepCompressor: non-zero when more datastreams of the same image
 *       follow on this thread: the open takes the thread's kept compressor
 *       and the close keeps it (KovJPEGCompressRelease forgets it). */
#include "codecs/jpeg/kov_jpeg.h"

#include <string.h>

/* Compressed bytes reach the sink in pieces of this size. */
#define KOV_OUTPUT_BUFFER 8192u
#define KOV_TABLES_BUFFER 1024u

typedef struct KovDestination {
  struct jpeg_destination_mgr pub;
  JpegCompressParams *params;
  JOCTET *buffer;
  size_t size;
  int sinkStopped;
} KovDestination;

typedef struct CompressSession {
  uint32_t magic;
  int kept;                          /* cinfo is the thread's kept compressor */
  struct jpeg_compress_struct own;   /* the datastream's compressor otherwise */
  j_compress_ptr cinfo;
  KovErrorManager errors;
  KovDestination dest;
} CompressSession;

/* A compressor kept per thread between the datastreams of one image, for a
 * caller that asks with keepCompressor: threads compress without meeting, and
 * the strips of an image are not each paid with a compressor's set-up. */
typedef struct KeptCompressor {
  int created;
  struct jpeg_compress_struct cinfo;
} KeptCompressor;
static __thread KeptCompressor kept;

static void InitDestination(j_compress_ptr cinfo) {
  KovDestination *dest = (KovDestination *)cinfo->dest;
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->size;
}

static void HandToSink(j_compress_ptr cinfo, size_t count) {
  KovDestination *dest = (KovDestination *)cinfo->dest;
  if (count == 0) return;
  if (!dest->params->sink(dest->buffer, (int32_t)count, dest->params)) {
    dest->sinkStopped = 1;
    ERREXIT(cinfo, JERR_FILE_WRITE);
  }
}

static boolean EmptyOutput(j_compress_ptr cinfo) {
  KovDestination *dest = (KovDestination *)cinfo->dest;
  HandToSink(cinfo, dest->size);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->size;
  return TRUE;
}

static void TermDestination(j_compress_ptr cinfo) {
  KovDestination *dest = (KovDestination *)cinfo->dest;
  HandToSink(cinfo, dest->size - dest->pub.free_in_buffer);
}

static void InitKovDestination(CompressSession *s, JpegCompressParams *p, JOCTET *buffer,
                               size_t size) {
  KovDestination *dest = &s->dest;
  memset(dest, 0, sizeof *dest);
  dest->pub.init_destination = InitDestination;
  dest->pub.empty_output_buffer = EmptyOutput;
  dest->pub.term_destination = TermDestination;
  dest->params = p;
  dest->buffer = buffer;
  dest->size = size;
  s->cinfo->dest = &dest->pub;
}

static int IsColour(const JpegCompressParams *p) { return p->colourModel == 6; }
static int ModelKnown(const JpegCompressParams *p) {
  return p->colourModel == 1 || p->colourModel == 6;
}
static uint32_t InputRowBytes(const JpegCompressParams *p) {
  return (uint32_t)p->width * (IsColour(p) ? 3u : 1u);
}

static int32_t Finish(CompressSession *s) {
  return s->dest.sinkStopped ? kKovSinkStopped : KovErrorResult(&s->errors);
}

/* Image format, colour conversion and quality. Runs inside a setjmp scope. */
static void Configure(CompressSession *s, const JpegCompressParams *p, uint32_t rows) {
  struct jpeg_compress_struct *cinfo = s->cinfo;
  int quality = p->quality > 100 ? 100 : p->quality;
  cinfo->image_width = p->width ? p->width : 1;
  cinfo->image_height = rows ? rows : 1;
  cinfo->input_components = IsColour(p) ? 3 : 1;
  cinfo->in_color_space = IsColour(p) ? JCS_EXT_BGR : JCS_GRAYSCALE;
  jpeg_set_defaults(cinfo);
  if (IsColour(p)) {
    int factor = p->word58 < 2 ? 1 : (p->word58 > 4 ? 4 : p->word58);
    jpeg_set_colorspace(cinfo, JCS_YCbCr);
    cinfo->comp_info[0].h_samp_factor = factor;
    cinfo->comp_info[0].v_samp_factor = factor;
  }
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->write_Adobe_marker = FALSE;
  cinfo->write_JFIF_header = (p->word62 & 1) ? FALSE : TRUE;
  if (p->xResolution && p->yResolution) {
    cinfo->density_unit = 1;
    cinfo->X_density = p->xResolution;
    cinfo->Y_density = p->yResolution;
  }
}

/* The session's compressor: its own, or the thread's kept one (made at the
 * first use). Either reports its errors to this session. */
static void CreateCompressor(CompressSession *s, int keep) {
  s->kept = keep;
  if (keep && kept.created) {
    s->cinfo = &kept.cinfo;
    s->cinfo->err = KovInitErrors(&s->errors);
    return;
  }
  s->cinfo = keep ? &kept.cinfo : &s->own;
  memset(s->cinfo, 0, sizeof *s->cinfo);
  s->cinfo->err = KovInitErrors(&s->errors);
  jpeg_create_compress(s->cinfo);
  s->cinfo->mem->max_memory_to_use = KOV_MAX_MEMORY;
  if (keep) kept.created = 1;
}

static void ForgetKept(void) {
  if (!kept.created) return;
  jpeg_destroy_compress(&kept.cinfo);
  kept.created = 0;
}

/* After a failure nothing of the compressor is trusted again: the kept one
 * is made afresh at its next use. */
static void DestroyCompressor(CompressSession *s) {
  if (s->kept)
    ForgetKept();
  else
    jpeg_destroy_compress(s->cinfo);
}

/* A datastream that ended: the kept compressor stays for the next one when
 * the caller said more follow. */
static void EndCompressor(CompressSession *s, int keepAfter) {
  if (!s->kept) {
    jpeg_destroy_compress(s->cinfo);
  } else if (keepAfter) {
    jpeg_abort_compress(s->cinfo);
  } else {
    ForgetKept();
  }
}

KOV_EXPORT void KOV_CALL KovJPEGCompressRelease(void) { ForgetKept(); }

KOV_EXPORT int32_t KOV_CALL KovJPEGCompressBuffer(JpegCompressParams *p) {
  if (!p || !ModelKnown(p) || p->width == 0 || p->height == 0) return kKovBadRecord;
  if (p->packedRowBytes < InputRowBytes(p)) return kKovBadRecord;
  p->lineBytes = InputRowBytes(p);
  p->outSize = KOV_OUTPUT_BUFFER;
  p->workSize = (uint32_t)sizeof(CompressSession);
  return kKovOk;
}

static CompressSession *OpenSession(const JpegCompressParams *p) {
  CompressSession *s;
  if (!p || !KovBlockFits(p->work, p->workSize, sizeof(CompressSession))) return NULL;
  s = (CompressSession *)p->work;
  return s->magic == KOV_COMPRESS_MAGIC ? s : NULL;
}

static int32_t StartDatastream(CompressSession *s, JpegCompressParams *p) {
  uint32_t rows = p->stripRows ? p->stripRows : p->height;
  s->kept = 0;
  s->cinfo = &s->own;
  if (setjmp(s->errors.escape)) {
    DestroyCompressor(s);
    return Finish(s);
  }
  CreateCompressor(s, p->keepCompressor != 0);
  InitKovDestination(s, p, p->out, p->outSize);
  Configure(s, p, rows);
  if (p->word62 & 1) {
    jpeg_suppress_tables(s->cinfo, TRUE);
    jpeg_start_compress(s->cinfo, FALSE);
  } else {
    jpeg_start_compress(s->cinfo, TRUE);
  }
  return kKovOk;
}

KOV_EXPORT int32_t KOV_CALL KovJPEGCompressOpen(JpegCompressParams *p) {
  CompressSession *s;
  int32_t result;
  if (!p || !ModelKnown(p) || !p->sink || !p->out || p->outSize == 0 || p->width == 0)
    return kKovBadRecord;
  if (!KovBlockFits(p->work, p->workSize, sizeof(CompressSession))) return kKovBadRecord;
  s = (CompressSession *)p->work;
  s->magic = 0;
  s->errors.failed = 0;
  s->dest.sinkStopped = 0;
  result = StartDatastream(s, p);
  if (result == kKovOk) s->magic = KOV_COMPRESS_MAGIC;
  return result;
}

static int32_t EncodeLines(CompressSession *s, JpegCompressParams *p, uint32_t count) {
  volatile uint32_t done = 0;
  if (setjmp(s->errors.escape)) {
    s->magic = 0;
    DestroyCompressor(s);
    return Finish(s);
  }
  while (done < count) {
    JSAMPROW rows[8];
    uint32_t i, batch = count - done < 8 ? count - done : 8;
    for (i = 0; i < batch; ++i) rows[i] = p->lineBuffer + (size_t)(done + i) * p->packedRowBytes;
    done += jpeg_write_scanlines(s->cinfo, rows, batch);
  }
  return kKovOk;
}

/* Takes the record's line count of rows, packedRowBytes apart, from the line
 * buffer, whose size is the record's first field. */
KOV_EXPORT int32_t KOV_CALL KovJPEGCompressData(JpegCompressParams *p) {
  CompressSession *s = OpenSession(p);
  uint32_t count, left, rowBytes;
  uint64_t span;
  if (!s || !p->lineBuffer) return kKovBadRecord;
  count = p->lines;
  if (count == 0) return kKovOk;
  rowBytes = (uint32_t)s->cinfo->image_width * (uint32_t)s->cinfo->input_components;
  if (p->packedRowBytes < rowBytes) return kKovBadRecord;
  span = (uint64_t)(count - 1) * p->packedRowBytes + rowBytes;
  if (span > p->lineBytes) return kKovBadRecord;
  left = s->cinfo->image_height - s->cinfo->next_scanline;
  if (count > left) return kKovBadRecord;
  return EncodeLines(s, p, count);
}

KOV_EXPORT int32_t KOV_CALL KovJPEGCompressClose(JpegCompressParams *p) {
  CompressSession *s = OpenSession(p);
  int32_t result = kKovOk;
  if (!s) return kKovBadRecord;
  s->magic = 0;
  if (setjmp(s->errors.escape)) {
    DestroyCompressor(s);
    return Finish(s);
  }
  if (s->cinfo->next_scanline == s->cinfo->image_height)
    jpeg_finish_compress(s->cinfo);
  else
    result = kKovIncomplete;
  EndCompressor(s, p->keepCompressor != 0);
  return result;
}

/* Marks for writing the tables the image's components use: one quantisation
 * table and one pair of Huffman tables for grey, two of each for YCbCr. */
static void SelectTables(struct jpeg_compress_struct *cinfo, int sets) {
  int i;
  jpeg_suppress_tables(cinfo, TRUE);
  for (i = 0; i < sets; ++i) {
    if (cinfo->quant_tbl_ptrs[i]) cinfo->quant_tbl_ptrs[i]->sent_table = FALSE;
    if (cinfo->dc_huff_tbl_ptrs[i]) cinfo->dc_huff_tbl_ptrs[i]->sent_table = FALSE;
    if (cinfo->ac_huff_tbl_ptrs[i]) cinfo->ac_huff_tbl_ptrs[i]->sent_table = FALSE;
  }
}

static int32_t WriteTables(CompressSession *s, JpegCompressParams *p, JOCTET *buffer,
                           size_t size) {
  s->kept = 0;
  s->cinfo = &s->own;
  if (setjmp(s->errors.escape)) {
    jpeg_destroy_compress(s->cinfo);
    return Finish(s);
  }
  CreateCompressor(s, 0);
  InitKovDestination(s, p, buffer, size);
  Configure(s, p, 1);
  SelectTables(s->cinfo, IsColour(p) ? 2 : 1);
  jpeg_write_tables(s->cinfo);
  jpeg_destroy_compress(s->cinfo);
  return kKovOk;
}

/* The work block, when there is one, serves as the output buffer: the tables
 * of a YCbCr image take under 600 bytes. */
KOV_EXPORT int32_t KOV_CALL KovJPEGCompressTables(JpegCompressParams *p) {
  CompressSession s;
  JOCTET local[KOV_TABLES_BUFFER];
  JOCTET *buffer = local;
  size_t size = sizeof local;
  if (!p || !ModelKnown(p) || !p->sink) return kKovBadRecord;
  if (p->work && p->workSize >= 64) {
    buffer = (JOCTET *)p->work;
    size = p->workSize;
  }
  s.errors.failed = 0;
  s.dest.sinkStopped = 0;
  return WriteTables(&s, p, buffer, size);
}
