/* Expanding: one JPEG datastream per TIFF strip, optionally abbreviated, with
 * its tables in a separate table-specification datastream (JPEGTables).
 *
 * One decoder serves all strips of an image: the first strip creates it and
 * parses JPEGTables into it, every later strip reuses it through
 * jpeg_abort_decompress, which keeps the tables. KovJPEGExpandReadHeader
 * reads the strip's header with it and leaves it there, so that
 * KovJPEGExpandOpen only starts decoding: the strip is handed over once and
 * its header is parsed once (an open on a record whose header was not the
 * last one read takes the strip from the source afresh). The caller's work
 * block holds the session's marks and row pointers; the decoder itself is
 * the library's own, and goes at the close of a strip whose record does not
 * ask to keep it, or when the library is unloaded.
 *
 * libjpeg takes the memory of each strip's decoding (its image pool) from an
 * arena here that survives from strip to strip, instead of allocating and
 * freeing it from the heap per strip: with strips of a few rows, that churn
 * costs more than the decoding.
 *
 * A session opened with KovJPEGExpandRawOpen takes libjpeg's raw output, an
 * iMCU row of every component at a time into planes of the image pool, and
 * hands it on a row of data units at a time: the caller converts colour as
 * its file says. */
#include "codecs/jpeg/kov_jpeg.h"

#include <stdlib.h>
#include <string.h>

typedef struct KovSource {
  struct jpeg_source_mgr pub;
  JpegExpandParams *params;
  int inTables; /* 1 while the table-specification datastream is being read */
} KovSource;

/* The image pool's memory. Chunks stay allocated when the pool is freed, so
 * the next strip, asking for the same blocks in the same order, gets them
 * from the same places without touching the heap. */
typedef struct KovChunk {
  struct KovChunk *next;
  size_t size; /* bytes usable after the header */
  size_t used;
} KovChunk;

typedef struct KovArena {
  KovChunk *first;
  KovChunk *current;
  size_t total; /* bytes of all chunks */
} KovArena;

/* libjpeg-turbo's SIMD code wants its rows on 32-byte boundaries and reads
 * and writes up to a whole vector past a row's samples; blocks are aligned to
 * and sample rows padded to twice that, as libjpeg's own manager does. */
#define KOV_ALIGN 64u
/* A chunk holds a tile's decoding whole and a wide strip's in a few: what a
 * decoder keeps stays near what it uses, with one decoder per worker. */
#define KOV_CHUNK_BYTES (128u * 1024u)
/* An arena grown past this by a very wide image goes back to the heap when
 * its strip ends, so that one such image does not keep its memory. */
#define KOV_ARENA_KEEP (16u * 1024u * 1024u)

/* What the decoder's tables were right after JPEGTables (or none): a strip
 * that brings tables of its own changes them, and the next strip must not
 * see what that strip left. */
typedef struct KovTables {
  int hasQuant[NUM_QUANT_TBLS];
  UINT16 quant[NUM_QUANT_TBLS][DCTSIZE2];
  int hasDc[NUM_HUFF_TBLS], hasAc[NUM_HUFF_TBLS];
  UINT8 dcBits[NUM_HUFF_TBLS][17], acBits[NUM_HUFF_TBLS][17];
  UINT8 dcVal[NUM_HUFF_TBLS][256], acVal[NUM_HUFF_TBLS][256];
} KovTables;

enum KovDecoderState { kIdle, kHeaderRead, kStarted };

/* The raw output of a session: one iMCU row of each component, and where
 * the data units of the next line lie in it. */
typedef struct KovRaw {
  int on;
  int components;       /* 1 or 3 */
  int h, v;             /* luma samples per chroma sample across and down */
  JSAMPARRAY planes[3]; /* the iMCU row's samples of each component */
  JDIMENSION planeRows; /* luma rows of one iMCU row */
  uint32_t linesPerRow; /* lines (rows of data units) in one iMCU row */
  uint32_t unitsAcross;
  uint32_t lineBytes;
  uint32_t lines;       /* lines of the datastream */
  uint32_t linesDone;
} KovRaw;

typedef struct KovDecoder {
  int created;
  int state;
  uint32_t generation; /* counts started sessions, so a stale work block is refused */
  const JpegExpandParams *params; /* the record whose strip is in the decoder */
  struct jpeg_decompress_struct cinfo;
  KovErrorManager errors;
  KovSource source;
  struct jpeg_memory_mgr base; /* libjpeg's own memory methods */
  KovArena arena;
  uint8_t *tables; /* a copy of the JPEGTables parsed into the decoder */
  uint32_t tablesBytes;
  int hasTables;
  int tablesClean; /* the decoder's tables are those of JPEGTables, nothing else */
  KovTables snapshot;
  KovRaw raw;
} KovDecoder;

/* In the caller's work block. */
typedef struct ExpandSession {
  uint32_t magic;
  uint32_t generation;
  const JpegExpandParams *params;
  JSAMPROW rows[16]; /* the rows of one jpeg_read_scanlines call */
} ExpandSession;

/* One decoder per thread: threads expand datastreams without meeting. */
static __thread KovDecoder decoder;

static const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

/* ---- the arena ---- */

static size_t RoundUp(size_t value, size_t to) { return (value + to - 1) / to * to; }

static uint8_t *ChunkData(KovChunk *chunk) {
  uintptr_t at = (uintptr_t)(chunk + 1);
  return (uint8_t *)RoundUp(at, KOV_ALIGN);
}

static void ArenaFree(KovArena *arena) {
  KovChunk *chunk = arena->first;
  while (chunk) {
    KovChunk *next = chunk->next;
    free(chunk);
    chunk = next;
  }
  memset(arena, 0, sizeof *arena);
}

static void ArenaReset(KovArena *arena) {
  KovChunk *chunk;
  if (arena->total > KOV_ARENA_KEEP) {
    ArenaFree(arena);
    return;
  }
  for (chunk = arena->first; chunk; chunk = chunk->next) chunk->used = 0;
  arena->current = arena->first;
}

/* size bytes on a KOV_ALIGN boundary; NULL when the heap or the session's
 * memory bound refuses. */
static void *ArenaTake(KovArena *arena, size_t size) {
  KovChunk *chunk;
  size = RoundUp(size ? size : 1, KOV_ALIGN);
  for (chunk = arena->current; chunk; chunk = chunk->next) {
    if (chunk->size - chunk->used >= size) {
      void *block = ChunkData(chunk) + chunk->used;
      chunk->used += size;
      arena->current = chunk;
      return block;
    }
  }
  {
    size_t usable = size > KOV_CHUNK_BYTES ? size : KOV_CHUNK_BYTES;
    size_t bytes = sizeof(KovChunk) + KOV_ALIGN + usable;
    KovChunk *last;
    if (size > (size_t)KOV_MAX_MEMORY || arena->total + usable > (size_t)KOV_MAX_MEMORY)
      return NULL;
    chunk = (KovChunk *)malloc(bytes);
    if (!chunk) return NULL;
    chunk->next = NULL;
    chunk->size = usable;
    chunk->used = size;
    for (last = arena->first; last && last->next; last = last->next) {
    }
    if (last)
      last->next = chunk;
    else
      arena->first = chunk;
    arena->current = chunk;
    arena->total += usable;
    return ChunkData(chunk);
  }
}

/* ---- libjpeg's memory methods, the image pool taken from the arena ---- */

static void *TakeOrFail(j_common_ptr cinfo, size_t size) {
  void *block = ArenaTake(&decoder.arena, size);
  if (!block) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  return block;
}

static void *KovAllocSmall(j_common_ptr cinfo, int pool, size_t size) {
  if (pool != JPOOL_IMAGE) return decoder.base.alloc_small(cinfo, pool, size);
  return TakeOrFail(cinfo, size);
}

static void *KovAllocLarge(j_common_ptr cinfo, int pool, size_t size) {
  if (pool != JPOOL_IMAGE) return decoder.base.alloc_large(cinfo, pool, size);
  return TakeOrFail(cinfo, size);
}

/* rows x rowBytes, each row on its own boundary, with the row pointers. */
static void *TakeRows(j_common_ptr cinfo, size_t rowBytes, JDIMENSION rows) {
  size_t i, pointers = sizeof(void *) * (size_t)rows;
  uint8_t **list;
  uint8_t *data;
  if (rows == 0 || rowBytes == 0 || rowBytes > (size_t)KOV_MAX_MEMORY ||
      (size_t)rows > (size_t)KOV_MAX_MEMORY / rowBytes)
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  list = (uint8_t **)TakeOrFail(cinfo, pointers);
  data = (uint8_t *)TakeOrFail(cinfo, rowBytes * rows);
  for (i = 0; i < rows; ++i) list[i] = data + i * rowBytes;
  return list;
}

static JSAMPARRAY KovAllocSarray(j_common_ptr cinfo, int pool, JDIMENSION samples,
                                 JDIMENSION rows) {
  if (pool != JPOOL_IMAGE) return decoder.base.alloc_sarray(cinfo, pool, samples, rows);
  return (JSAMPARRAY)TakeRows(cinfo, RoundUp((size_t)samples * sizeof(JSAMPLE), KOV_ALIGN), rows);
}

static JBLOCKARRAY KovAllocBarray(j_common_ptr cinfo, int pool, JDIMENSION blocks,
                                  JDIMENSION rows) {
  if (pool != JPOOL_IMAGE) return decoder.base.alloc_barray(cinfo, pool, blocks, rows);
  if (blocks == 0 || (size_t)blocks > (size_t)KOV_MAX_MEMORY / sizeof(JBLOCK))
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 2);
  return (JBLOCKARRAY)TakeRows(cinfo, RoundUp((size_t)blocks * sizeof(JBLOCK), KOV_ALIGN), rows);
}

static void KovFreePool(j_common_ptr cinfo, int pool) {
  decoder.base.free_pool(cinfo, pool);
  if (pool == JPOOL_IMAGE) ArenaReset(&decoder.arena);
}

static void KovSelfDestruct(j_common_ptr cinfo) {
  decoder.base.self_destruct(cinfo);
  ArenaReset(&decoder.arena);
}

/* Virtual arrays (multi-scan images) stay with libjpeg's manager, which
 * allocates and frees them itself. */
static void InstallMemory(j_decompress_ptr cinfo) {
  struct jpeg_memory_mgr *mem = cinfo->mem;
  decoder.base = *mem;
  mem->alloc_small = KovAllocSmall;
  mem->alloc_large = KovAllocLarge;
  mem->alloc_sarray = KovAllocSarray;
  mem->alloc_barray = KovAllocBarray;
  mem->free_pool = KovFreePool;
  mem->self_destruct = KovSelfDestruct;
  mem->max_memory_to_use = KOV_MAX_MEMORY;
}

/* ---- the source ---- */

static void InitSource(j_decompress_ptr cinfo) {}

static void SupplyEndOfImage(KovSource *src) {
  src->pub.next_input_byte = kEndOfImage;
  src->pub.bytes_in_buffer = sizeof kEndOfImage;
}

/* Input ends in an end-of-image marker, so a truncated datastream decodes as
 * far as it goes (libjpeg warns and fills the rest) rather than failing. */
static boolean FillInput(j_decompress_ptr cinfo) {
  KovSource *src = (KovSource *)cinfo->src;
  uint8_t *data = NULL;
  int32_t count;
  if (src->inTables) {
    SupplyEndOfImage(src);
    return TRUE;
  }
  count = src->params->source ? src->params->source(&data, 0, src->params) : 0;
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

static void InitKovSource(JpegExpandParams *p) {
  KovSource *src = &decoder.source;
  memset(src, 0, sizeof *src);
  src->pub.init_source = InitSource;
  src->pub.fill_input_buffer = FillInput;
  src->pub.skip_input_data = SkipInput;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermSource;
  src->params = p;
  decoder.cinfo.src = &src->pub;
}

/* ---- tables ---- */

static void TakeSnapshot(KovTables *t, const struct jpeg_decompress_struct *cinfo) {
  int i;
  memset(t, 0, sizeof *t);
  for (i = 0; i < NUM_QUANT_TBLS; ++i) {
    t->hasQuant[i] = cinfo->quant_tbl_ptrs[i] != NULL;
    if (t->hasQuant[i]) memcpy(t->quant[i], cinfo->quant_tbl_ptrs[i]->quantval, sizeof t->quant[i]);
  }
  for (i = 0; i < NUM_HUFF_TBLS; ++i) {
    const JHUFF_TBL *dc = cinfo->dc_huff_tbl_ptrs[i], *ac = cinfo->ac_huff_tbl_ptrs[i];
    t->hasDc[i] = dc != NULL;
    t->hasAc[i] = ac != NULL;
    if (dc) {
      memcpy(t->dcBits[i], dc->bits, sizeof t->dcBits[i]);
      memcpy(t->dcVal[i], dc->huffval, sizeof t->dcVal[i]);
    }
    if (ac) {
      memcpy(t->acBits[i], ac->bits, sizeof t->acBits[i]);
      memcpy(t->acVal[i], ac->huffval, sizeof t->acVal[i]);
    }
  }
}

static int SameTables(const KovTables *a, const KovTables *b) {
  return memcmp(a, b, sizeof *a) == 0;
}

/* The record's JPEGTables are those the decoder holds. */
static int TablesMatch(const JpegExpandParams *p) {
  int has = (p->flags & kJpegHasTables) != 0;
  if (has != decoder.hasTables) return 0;
  if (!has) return 1;
  return p->tablesBytes == decoder.tablesBytes &&
         memcmp(p->tables, decoder.tables, p->tablesBytes) == 0;
}

/* ---- the decoder's life ---- */

static void DestroyDecoder(void) {
  if (decoder.created) jpeg_destroy_decompress(&decoder.cinfo);
  decoder.created = 0;
  decoder.state = kIdle;
  decoder.params = NULL;
  decoder.tablesClean = 0;
  decoder.raw.on = 0;
}

static void ForgetAll(void) {
  DestroyDecoder();
  ArenaFree(&decoder.arena);
  free(decoder.tables);
  decoder.tables = NULL;
  decoder.tablesBytes = 0;
  decoder.hasTables = 0;
}

/* The process (or the host unloading the library) ends: nothing of the
 * unloading thread's stays; other threads release theirs themselves. */
__attribute__((destructor)) static void KovExpandUnload(void) { ForgetAll(); }

KOV_EXPORT void KOV_CALL KovJPEGExpandRelease(void) { ForgetAll(); }

/* A fresh decoder with the record's tables parsed into it. Runs inside the
 * caller's setjmp. Returns 0 or kKovBadTables. */
static int32_t CreateDecoder(JpegExpandParams *p) {
  int has = (p->flags & kJpegHasTables) != 0;
  memset(&decoder.cinfo, 0, sizeof decoder.cinfo);
  decoder.cinfo.err = KovInitErrors(&decoder.errors);
  jpeg_create_decompress(&decoder.cinfo);
  decoder.created = 1;
  InstallMemory(&decoder.cinfo);
  InitKovSource(p);
  if (!has || !decoder.tables || decoder.tablesBytes != p->tablesBytes ||
      memcmp(decoder.tables, p->tables, p->tablesBytes) != 0) {
    free(decoder.tables);
    decoder.tables = NULL;
    decoder.tablesBytes = 0;
    decoder.hasTables = 0;
    if (has) {
      decoder.tables = (uint8_t *)malloc(p->tablesBytes);
      if (!decoder.tables) ERREXIT1(&decoder.cinfo, JERR_OUT_OF_MEMORY, 3);
      memcpy(decoder.tables, p->tables, p->tablesBytes);
      decoder.tablesBytes = p->tablesBytes;
    }
  }
  if (has) {
    decoder.source.inTables = 1;
    decoder.source.pub.next_input_byte = decoder.tables;
    decoder.source.pub.bytes_in_buffer = decoder.tablesBytes;
    if (jpeg_read_header(&decoder.cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY) return kKovBadTables;
    decoder.source.inTables = 0;
    decoder.source.pub.bytes_in_buffer = 0;
  }
  decoder.hasTables = has;
  TakeSnapshot(&decoder.snapshot, &decoder.cinfo);
  decoder.tablesClean = 1;
  return kKovOk;
}

/* DIBs hold colour as blue, green, red; with the record's 0x0400 flag the
 * rows come out in that order, without it as red, green, blue. Three
 * components of stored RGB (flag 0x1000) are taken as such, not converted. */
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

/* Brings the decoder to the strip's header: reuses it when it holds the
 * record's tables and nothing a strip left, else makes a fresh one. Runs
 * inside the caller's setjmp. Returns 0 or kKovBadTables. */
static int32_t ReadStripHeader(JpegExpandParams *p) {
  KovTables now;
  if (decoder.created && decoder.tablesClean && TablesMatch(p)) {
    jpeg_abort_decompress(&decoder.cinfo);
    decoder.state = kIdle;
    InitKovSource(p);
  } else {
    int32_t result;
    DestroyDecoder();
    result = CreateDecoder(p);
    if (result != kKovOk) return result;
  }
  decoder.errors.dataEnded = 0;
  jpeg_read_header(&decoder.cinfo, TRUE);
  TakeSnapshot(&now, &decoder.cinfo);
  decoder.tablesClean = SameTables(&now, &decoder.snapshot);
  if ((p->flags & kJpegStoredRgb) && decoder.cinfo.num_components == 3) {
    decoder.cinfo.jpeg_color_space = JCS_RGB;
  }
  decoder.cinfo.out_color_space = OutputSpace(decoder.cinfo.jpeg_color_space, p->flags);
  jpeg_calc_output_dimensions(&decoder.cinfo);
  decoder.state = kHeaderRead;
  decoder.params = p;
  return kKovOk;
}

static int32_t Failed(void) {
  int32_t result = KovErrorResult(&decoder.errors);
  DestroyDecoder();
  return result;
}

/* The sampling raw output can hand on as TIFF's data units: one
 * component, or luma sampled 1, 2 or 4 times each chroma component, which
 * is sampled once per MCU. Sets the factors; 0 for any other. */
static int RawSampling(const struct jpeg_decompress_struct *cinfo, KovRaw *raw) {
  const jpeg_component_info *c = cinfo->comp_info;
  int i;
  raw->components = cinfo->num_components;
  raw->h = raw->v = 1;
  if (cinfo->num_components == 1) return 1;
  if (cinfo->num_components != 3) return 0;
  for (i = 1; i < 3; ++i)
    if (c[i].h_samp_factor != 1 || c[i].v_samp_factor != 1) return 0;
  raw->h = c[0].h_samp_factor;
  raw->v = c[0].v_samp_factor;
  return (raw->h == 1 || raw->h == 2 || raw->h == 4) && (raw->v == 1 || raw->v == 2 || raw->v == 4);
}

/* After jpeg_start_decompress in raw mode: the planes of one iMCU row, as
 * wide as libjpeg writes a component's blocks, and the line geometry. */
static void SetUpRaw(j_decompress_ptr cinfo, KovRaw *raw) {
  int i;
  for (i = 0; i < raw->components; ++i) {
    jpeg_component_info *c = &cinfo->comp_info[i];
    JDIMENSION blocks = c->width_in_blocks;
    if (cinfo->MCUs_per_row * (JDIMENSION)c->MCU_width > blocks)
      blocks = cinfo->MCUs_per_row * (JDIMENSION)c->MCU_width;
    raw->planes[i] = (*cinfo->mem->alloc_sarray)((j_common_ptr)cinfo, JPOOL_IMAGE,
                                                 blocks * DCTSIZE,
                                                 (JDIMENSION)c->v_samp_factor * DCTSIZE);
  }
  raw->planeRows = (JDIMENSION)cinfo->max_v_samp_factor * DCTSIZE;
  raw->linesPerRow = raw->planeRows / (uint32_t)raw->v;
  raw->unitsAcross = (cinfo->output_width + (uint32_t)raw->h - 1) / (uint32_t)raw->h;
  raw->lineBytes = raw->unitsAcross * (uint32_t)(raw->h * raw->v + (raw->components == 3 ? 2 : 0));
  raw->lines = (cinfo->output_height + (uint32_t)raw->v - 1) / (uint32_t)raw->v;
  raw->linesDone = 0;
}

/* One setjmp scope: the header, and optionally the start of decoding, with
 * raw output when asked (kKovDatastream for sampling it cannot hand on). */
static int32_t BeginStrip(JpegExpandParams *p, int start, int raw) {
  int32_t result;
  decoder.errors.failed = 0;
  decoder.raw.on = 0;
  if (setjmp(decoder.errors.escape)) return Failed();
  if (start && decoder.created && decoder.state == kHeaderRead && decoder.params == p) {
    result = kKovOk;
  } else {
    result = ReadStripHeader(p);
  }
  if (result == kKovOk && raw && !RawSampling(&decoder.cinfo, &decoder.raw)) result = kKovDatastream;
  if (result == kKovOk && start) {
    decoder.cinfo.raw_data_out = raw ? TRUE : FALSE;
    jpeg_start_decompress(&decoder.cinfo);
    if (raw) {
      SetUpRaw(&decoder.cinfo, &decoder.raw);
      decoder.raw.on = 1;
    }
    decoder.state = kStarted;
  }
  if (result != kKovOk) DestroyDecoder();
  return result;
}

static int RecordUsable(const JpegExpandParams *p) {
  if (!p) return 0;
  if ((p->flags & kJpegHasTables) && (!p->tables || p->tablesBytes == 0)) return 0;
  return 1;
}

static uint32_t OutputRowBytes(const struct jpeg_decompress_struct *cinfo) {
  return (uint32_t)cinfo->output_width * (uint32_t)cinfo->output_components;
}

KOV_EXPORT int32_t KOV_CALL KovJPEGExpandReadHeader(JpegExpandParams *p) {
  uint32_t rowBytes;
  int32_t result;
  if (!RecordUsable(p)) return kKovBadRecord;
  result = BeginStrip(p, 0, 0);
  if (result != kKovOk) return result;
  rowBytes = OutputRowBytes(&decoder.cinfo);
  p->lineBytes = rowBytes;
  p->rowBytes = rowBytes;
  p->workSize = (uint32_t)sizeof(ExpandSession);
  p->width = (uint16_t)decoder.cinfo.output_width;
  p->rows = (uint16_t)decoder.cinfo.output_height;
  p->colour = (uint16_t)decoder.cinfo.jpeg_color_space;
  return kKovOk;
}

static ExpandSession *OpenSession(const JpegExpandParams *p) {
  ExpandSession *s;
  if (!p || !KovBlockFits(p->work, p->workSize, sizeof(ExpandSession))) return NULL;
  s = (ExpandSession *)p->work;
  if (s->magic != KOV_EXPAND_MAGIC || s->generation != decoder.generation || s->params != p ||
      !decoder.created || decoder.state != kStarted || decoder.params != p)
    return NULL;
  return s;
}

static int32_t OpenStrip(JpegExpandParams *p, int raw) {
  ExpandSession *s;
  int32_t result;
  if (!RecordUsable(p) || !KovBlockFits(p->work, p->workSize, sizeof(ExpandSession)))
    return kKovBadRecord;
  s = (ExpandSession *)p->work;
  s->magic = 0;
  result = BeginStrip(p, 1, raw);
  if (result == kKovOk) {
    s->magic = KOV_EXPAND_MAGIC;
    s->generation = ++decoder.generation;
    s->params = p;
  }
  return result;
}

KOV_EXPORT int32_t KOV_CALL KovJPEGExpandOpen(JpegExpandParams *p) { return OpenStrip(p, 0); }

KOV_EXPORT int32_t KOV_CALL KovJPEGExpandRawOpen(JpegExpandParams *p) {
  int32_t result = OpenStrip(p, 1);
  if (result != kKovOk) return result;
  p->rowBytes = decoder.raw.lineBytes;
  p->rows = (uint16_t)decoder.raw.lines;
  p->samplingH = (uint16_t)decoder.raw.h;
  p->samplingV = (uint16_t)decoder.raw.v;
  return result;
}

/* Decodes up to count lines into the line buffer and reports how many it
 * delivered; a success says whether the datastream ended before them (the
 * flag stays set from then on, so a later call says so as well). */
static int32_t DecodeLines(ExpandSession *s, JpegExpandParams *p, uint32_t count) {
  const uint32_t batchMax = (uint32_t)(sizeof s->rows / sizeof s->rows[0]);
  uint32_t rowBytes = OutputRowBytes(&decoder.cinfo);
  volatile uint32_t done = 0;
  if (setjmp(decoder.errors.escape)) {
    s->magic = 0;
    p->lines = (uint16_t)done;
    return Failed();
  }
  while (done < count) {
    uint32_t i, batch = count - done < batchMax ? count - done : batchMax;
    for (i = 0; i < batch; ++i) s->rows[i] = p->lineBuffer + (size_t)(done + i) * rowBytes;
    done += jpeg_read_scanlines(&decoder.cinfo, s->rows, batch);
  }
  p->lines = (uint16_t)done;
  return decoder.errors.dataEnded ? KOV_JPEG_DATA_ENDED : kKovOk;
}

/* Line j of the iMCU row in the planes: its data units into out. */
static void PackUnits(const KovRaw *raw, uint32_t j, uint8_t *out) {
  JSAMPARRAY luma = raw->planes[0] + (size_t)j * (uint32_t)raw->v;
  uint32_t x;
  int a, b;
  if (raw->components == 1) {
    memcpy(out, luma[0], raw->unitsAcross);
    return;
  }
  for (x = 0; x < raw->unitsAcross; ++x) {
    size_t column = (size_t)x * (uint32_t)raw->h;
    for (b = 0; b < raw->v; ++b)
      for (a = 0; a < raw->h; ++a) *out++ = luma[b][column + (size_t)a];
    *out++ = raw->planes[1][j][x];
    *out++ = raw->planes[2][j][x];
  }
}

/* As DecodeLines, for a raw session: an iMCU row is decoded when its first
 * line is due. */
static int32_t DecodeUnits(ExpandSession *s, JpegExpandParams *p, uint32_t count) {
  KovRaw *raw = &decoder.raw;
  volatile uint32_t done = 0;
  if (setjmp(decoder.errors.escape)) {
    s->magic = 0;
    p->lines = (uint16_t)done;
    return Failed();
  }
  while (done < count) {
    uint32_t j = raw->linesDone % raw->linesPerRow;
    if (j == 0 && jpeg_read_raw_data(&decoder.cinfo, raw->planes, raw->planeRows) == 0) break;
    PackUnits(raw, j, p->lineBuffer + (size_t)done * raw->lineBytes);
    ++raw->linesDone;
    ++done;
  }
  p->lines = (uint16_t)done;
  return decoder.errors.dataEnded ? KOV_JPEG_DATA_ENDED : kKovOk;
}

KOV_EXPORT int32_t KOV_CALL KovJPEGExpandData(JpegExpandParams *p) {
  ExpandSession *s = OpenSession(p);
  uint32_t rowBytes, fit, left, count;
  if (!s || !p->lineBuffer) return kKovBadRecord;
  if (decoder.raw.on) {
    rowBytes = decoder.raw.lineBytes;
    left = decoder.raw.lines - decoder.raw.linesDone;
  } else {
    rowBytes = OutputRowBytes(&decoder.cinfo);
    left = decoder.cinfo.output_height - decoder.cinfo.output_scanline;
  }
  fit = rowBytes ? p->lineBytes / rowBytes : 0;
  count = p->lines;
  if (count > fit) count = fit;
  if (count > left) count = left;
  if (count == 0 && p->lines != 0 && left != 0) return kKovBadRecord;
  return decoder.raw.on ? DecodeUnits(s, p, count) : DecodeLines(s, p, count);
}

KOV_EXPORT int32_t KOV_CALL KovJPEGExpandClose(JpegExpandParams *p) {
  ExpandSession *s = OpenSession(p);
  int32_t result = kKovOk;
  if (!s) return kKovBadRecord;
  s->magic = 0;
  if (setjmp(decoder.errors.escape)) return Failed();
  if (decoder.raw.on ? decoder.raw.linesDone == decoder.raw.lines
                      : decoder.cinfo.output_scanline == decoder.cinfo.output_height) {
    jpeg_finish_decompress(&decoder.cinfo);
  } else {
    jpeg_abort_decompress(&decoder.cinfo);
    result = kKovIncomplete;
  }
  decoder.state = kIdle;
  decoder.params = NULL;
  decoder.raw.on = 0;
  if (!p->keepDecoder) ForgetAll();
  return result;
}
