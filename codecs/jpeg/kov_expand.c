/* Expanding: one JPEG datastream per TIFF strip, optionally abbreviated, with
 * its tables in a separate table-specification datastream (JPEGTables).
 *
 * KovJPEGExpandReadHeader runs before the caller has a work block, so it reads
 * the header with a session on the stack and then puts the record's strip
 * byte count back: the source callback hands the strip out while that count
 * is non-zero, so KovJPEGExpandOpen reads the same datastream again from its
 * first byte, this time with the session in the caller's work block, where it
 * lives until KovJPEGExpandClose. */
#include "codecs/jpeg/kov_jpeg.h"

#include <string.h>

typedef struct KovSource {
  struct jpeg_source_mgr pub;
  JpegExpandParams *params;
  const JOCTET *tables;
  size_t tablesBytes;
  int inTables; /* 1 while the table-specification datastream is being read */
} KovSource;

typedef struct ExpandSession {
  uint32_t magic;
  struct jpeg_decompress_struct cinfo;
  KovErrorManager errors;
  KovSource source;
} ExpandSession;

static const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

static void InitSource(j_decompress_ptr cinfo) {}

static void SupplyEndOfImage(KovSource *src) {
  src->pub.next_input_byte = kEndOfImage;
  src->pub.bytes_in_buffer = sizeof kEndOfImage;
}

/* Input ends in an end-of-image marker, so a truncated datastream decodes as
 * far as it goes (libjpeg warns and fills the rest) rather than failing. */
static boolean FillInput(j_decompress_ptr cinfo) {
  KovSource *src = (KovSource *)cinfo->src;
  if (src->inTables) {
    SupplyEndOfImage(src);
    return TRUE;
  }
  uint8_t *data = NULL;
  int32_t count = src->params->source ? src->params->source(&data, 0, src->params) : 0;
  if (!data || count <= 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    SupplyEndOfImage(src);
    return TRUE;
  }
  src->pub.next_input_byte = data;
  src->pub.bytes_in_buffer = (size_t)(uint32_t)count;
  return TRUE;
}

static void SkipInput(j_decompress_ptr cinfo, long count) {
  struct jpeg_source_mgr *src = cinfo->src;
  if (count <= 0) return;
  while ((size_t)count > src->bytes_in_buffer) {
    count -= (long)src->bytes_in_buffer;
    FillInput(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= (size_t)count;
}

static void TermSource(j_decompress_ptr cinfo) {}

static void InitKovSource(ExpandSession *s, JpegExpandParams *p) {
  KovSource *src = &s->source;
  memset(src, 0, sizeof *src);
  src->pub.init_source = InitSource;
  src->pub.fill_input_buffer = FillInput;
  src->pub.skip_input_data = SkipInput;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermSource;
  src->params = p;
  if (p->flags & kJpegHasTables) {
    src->tables = p->tables;
    src->tablesBytes = p->tablesBytes;
  }
  s->cinfo.src = &src->pub;
}

/* DIBs hold colour as blue, green, red; with the record's 0x0400 flag the
 * rows come out in that order, without it as red, green, blue. */
static J_COLOR_SPACE OutputSpace(J_COLOR_SPACE stored, uint16_t flags) {
  switch (stored) {
    case JCS_GRAYSCALE: return JCS_GRAYSCALE;
    case JCS_RGB:
    case JCS_YCbCr: return (flags & kJpegExpandFlags) ? JCS_EXT_BGR : JCS_RGB;
    case JCS_CMYK:
    case JCS_YCCK: return JCS_CMYK;
    default: return JCS_UNKNOWN;
  }
}

/* Reads the tables (when supplied) and the strip's header, and fixes the
 * output format. Runs inside the caller's setjmp. Returns 0 or kKovBadTables. */
static int32_t ReadDatastreamHeader(ExpandSession *s, JpegExpandParams *p) {
  InitKovSource(s, p);
  if (s->source.tables) {
    s->source.inTables = 1;
    s->source.pub.next_input_byte = s->source.tables;
    s->source.pub.bytes_in_buffer = s->source.tablesBytes;
    if (jpeg_read_header(&s->cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY) return kKovBadTables;
    s->source.inTables = 0;
    s->source.pub.bytes_in_buffer = 0;
  }
  jpeg_read_header(&s->cinfo, TRUE);
  s->cinfo.out_color_space = OutputSpace(s->cinfo.jpeg_color_space, p->flags);
  jpeg_calc_output_dimensions(&s->cinfo);
  return kKovOk;
}

static int RecordUsable(const JpegExpandParams *p) {
  if (!p) return 0;
  if ((p->flags & kJpegHasTables) && (!p->tables || p->tablesBytes == 0)) return 0;
  return 1;
}

static void CreateDecompressor(ExpandSession *s) {
  memset(&s->cinfo, 0, sizeof s->cinfo);
  s->cinfo.err = KovInitErrors(&s->errors);
}

/* One setjmp scope: create, read the header, optionally start decoding. */
static int32_t BeginSession(ExpandSession *s, JpegExpandParams *p, int start) {
  int32_t result;
  CreateDecompressor(s);
  if (setjmp(s->errors.escape)) {
    jpeg_destroy_decompress(&s->cinfo);
    return KovErrorResult(&s->errors);
  }
  jpeg_create_decompress(&s->cinfo);
  s->cinfo.mem->max_memory_to_use = KOV_MAX_MEMORY;
  result = ReadDatastreamHeader(s, p);
  if (result == kKovOk && start) jpeg_start_decompress(&s->cinfo);
  if (result != kKovOk) jpeg_destroy_decompress(&s->cinfo);
  return result;
}

static uint32_t OutputRowBytes(const struct jpeg_decompress_struct *cinfo) {
  return (uint32_t)cinfo->output_width * (uint32_t)cinfo->output_components;
}

KOV_EXPORT int32_t KOV_CALL KovJPEGExpandReadHeader(JpegExpandParams *p) {
  ExpandSession s;
  uint32_t stripBytes, rowBytes;
  int32_t result;
  if (!RecordUsable(p)) return kKovBadRecord;
  stripBytes = p->stripBytesLeft;
  result = BeginSession(&s, p, 0);
  p->stripBytesLeft = stripBytes;
  if (result != kKovOk) return result;
  rowBytes = OutputRowBytes(&s.cinfo);
  p->lineBytes = rowBytes;
  p->rowBytes = rowBytes;
  p->workSize = (uint32_t)sizeof(ExpandSession);
  p->width = (uint16_t)s.cinfo.output_width;
  p->rows = (uint16_t)s.cinfo.output_height;
  p->colour = (uint16_t)s.cinfo.jpeg_color_space;
  jpeg_destroy_decompress(&s.cinfo);
  return kKovOk;
}

static ExpandSession *OpenSession(const JpegExpandParams *p) {
  ExpandSession *s;
  if (!p || !KovBlockFits(p->work, p->workSize, sizeof(ExpandSession))) return NULL;
  s = (ExpandSession *)p->work;
  return s->magic == KOV_EXPAND_MAGIC ? s : NULL;
}

KOV_EXPORT int32_t KOV_CALL KovJPEGExpandOpen(JpegExpandParams *p) {
  ExpandSession *s;
  int32_t result;
  if (!RecordUsable(p) || !KovBlockFits(p->work, p->workSize, sizeof(ExpandSession)))
    return kKovBadRecord;
  s = (ExpandSession *)p->work;
  s->magic = 0;
  result = BeginSession(s, p, 1);
  if (result == kKovOk) s->magic = KOV_EXPAND_MAGIC;
  return result;
}

/* Decodes up to the record's line count into the line buffer, as many as fit
 * its size (the record's first field), and reports how many it delivered. */
static int32_t DecodeLines(ExpandSession *s, JpegExpandParams *p, uint32_t count) {
  uint32_t rowBytes = OutputRowBytes(&s->cinfo);
  volatile uint32_t done = 0;
  if (setjmp(s->errors.escape)) {
    s->magic = 0;
    p->lines = (uint16_t)done;
    jpeg_destroy_decompress(&s->cinfo);
    return KovErrorResult(&s->errors);
  }
  while (done < count) {
    JSAMPROW rows[8];
    uint32_t i, batch = count - done < 8 ? count - done : 8;
    for (i = 0; i < batch; ++i) rows[i] = p->lineBuffer + (size_t)(done + i) * rowBytes;
    done += jpeg_read_scanlines(&s->cinfo, rows, batch);
  }
  p->lines = (uint16_t)done;
  return kKovOk;
}

KOV_EXPORT int32_t KOV_CALL KovJPEGExpandData(JpegExpandParams *p) {
  ExpandSession *s = OpenSession(p);
  uint32_t rowBytes, fit, left, count;
  if (!s || !p->lineBuffer) return kKovBadRecord;
  rowBytes = OutputRowBytes(&s->cinfo);
  fit = rowBytes ? p->lineBytes / rowBytes : 0;
  left = s->cinfo.output_height - s->cinfo.output_scanline;
  count = p->lines;
  if (count > fit) count = fit;
  if (count > left) count = left;
  if (count == 0 && p->lines != 0 && left != 0) return kKovBadRecord;
  return DecodeLines(s, p, count);
}

KOV_EXPORT int32_t KOV_CALL KovJPEGExpandClose(JpegExpandParams *p) {
  ExpandSession *s = OpenSession(p);
  int32_t result = kKovOk;
  if (!s) return kKovBadRecord;
  s->magic = 0;
  if (setjmp(s->errors.escape)) {
    jpeg_destroy_decompress(&s->cinfo);
    return KovErrorResult(&s->errors);
  }
  if (s->cinfo.output_scanline == s->cinfo.output_height)
    jpeg_finish_decompress(&s->cinfo);
  else
    result = kKovIncomplete;
  jpeg_destroy_decompress(&s->cinfo);
  return result;
}
