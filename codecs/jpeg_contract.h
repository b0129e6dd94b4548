/* Calling contract of the JPEG codec library (zadave32): the two parameter
 * records, the callbacks and the nine entry points, shared by the library and
 * the module. On the 32-bit Windows build the records are exactly 60 and 72
 * bytes; on 64-bit Linux the pointer fields widen. */
#ifndef IXO_JPEG_CONTRACT_H
#define IXO_JPEG_CONTRACT_H

#include <stdint.h>

#ifdef _WIN32
#define KOV_CALL __stdcall
#else
#define KOV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct JpegExpandParams;
struct JpegCompressParams;

/* Points *data at the next input and returns its byte count (0: none left). */
typedef int32_t(KOV_CALL *JpegSourceCallbackFn)(uint8_t **data, int32_t ignored,
                                                struct JpegExpandParams *params);
/* Takes count bytes of output; returns 1 to go on, 0 to stop. */
typedef int32_t(KOV_CALL *JpegSinkCallbackFn)(const uint8_t *data, int32_t count,
                                              struct JpegCompressParams *params);

typedef struct JpegExpandParams {
  uint32_t lineBytes;              /* 0: out: bytes per line; then the line buffer's size */
  uint8_t *lineBuffer;             /* 4 */
  uint32_t workSize;               /* 8: out */
  void *work;                      /* 12 */
  uint32_t tablesBytes;            /* 16: JPEGTables byte count */
  const uint8_t *tables;           /* 20: JPEGTables bytes */
  JpegSourceCallbackFn source;     /* 24 */
  uint32_t stripBytesLeft;         /* 28: strip bytes not yet handed over */
  uint32_t rowBytes;               /* 32: out: bytes per row */
  uint16_t lines;                  /* 36: lines per call; after a call, lines delivered */
  uint16_t width;                  /* 38: out */
  uint16_t rows;                   /* 40: out: rows in the datastream */
  uint16_t samplingH;              /* 42: out of KovJPEGExpandRawOpen: luma samples */
  uint16_t samplingV;              /* 44: across and down per chroma sample */
  uint16_t colour;                 /* 46: out: 1 one component; 2, 3, 6 three; 4, 5 four */
  uint16_t reserved48;
  uint16_t word50;                 /* 50: 0 */
  uint16_t flags;                  /* 52: 0x0400 colour rows as B, G, R (else R, G, B),
                                      plus 0x0800 with JPEGTables, 0x1000 for
                                      stored RGB */
  uint16_t word54;                 /* 54: 1 */
  uint16_t word56;                 /* 56: 0 */
  uint16_t keepDecoder;            /* 58: non-zero when more strips of the same image
                                      follow: the library keeps its decoder, tables
                                      and memory for them after the close */
} JpegExpandParams;

enum JpegExpandFlag {
  kJpegExpandFlags = 0x0400, /* deliver colour in the DIB's blue, green, red order */
  kJpegHasTables = 0x0800,   /* tables and tablesBytes hold a table datastream */
  /* Three components are red, green and blue as stored, whatever the
   * datastream's markers say (a JFIF marker would make them YCbCr): TIFF
   * takes the colour space from the photometric interpretation. A library
   * that does not know the flag ignores it. */
  kJpegStoredRgb = 0x1000
};

/* A KovJPEGExpandData success (low half 0) whose high half says that the
 * datastream ended before the lines the call delivered were decoded: libjpeg
 * made them up, and every later call of the datastream says so again. A
 * library that does not know this result returns 0 for such calls. Other
 * warnings of libjpeg (bytes before a marker, and the like) leave 0. */
#define KOV_JPEG_DATA_ENDED ((int32_t)0x00010000)

typedef struct JpegCompressParams {
  uint32_t lineBytes;              /* 0: out: bytes per line; then the line buffer's size */
  uint8_t *lineBuffer;             /* 4 */
  uint32_t outSize;                /* 8: out: output buffer size */
  uint8_t *out;                    /* 12 */
  uint32_t workSize;               /* 16: out */
  void *work;                      /* 20 */
  uint32_t reserved24;
  uint32_t reserved28;
  JpegSinkCallbackFn sink;         /* 32 */
  uint32_t bytesToSink;            /* 36: bytes handed to the sink */
  uint32_t packedRowBytes;         /* 40 */
  uint16_t lines;                  /* 44: lines in the line buffer */
  uint16_t reserved46;
  uint16_t width;                  /* 48 */
  uint16_t height;                 /* 50 */
  uint16_t xResolution;            /* 52 */
  uint16_t yResolution;            /* 54 */
  uint16_t colourModel;            /* 56: 1 grey, 6 YCbCr */
  uint16_t word58;                 /* 58: 0 grey, 2 YCbCr: the luma sampling factor */
  uint16_t stripRows;              /* 60: rows of the next datastream; 0: height */
  uint16_t word62;                 /* 62: 1 for strips (abbreviated datastreams);
                                      tables: 48 grey, 112 YCbCr */
  uint16_t quality;                /* 64: QFACTOR */
  uint16_t keepCompressor;         /* 66: non-zero when more datastreams of the same
                                      image follow on the calling thread: the library
                                      keeps its compressor for them after the close */
  uint16_t reserved68;
  uint16_t reserved70;
} JpegCompressParams;

typedef int32_t(KOV_CALL *KovJpegExpandEntry)(JpegExpandParams *params);
typedef int32_t(KOV_CALL *KovJpegCompressEntry)(JpegCompressParams *params);

int32_t KOV_CALL KovJPEGCompressBuffer(JpegCompressParams *params);
int32_t KOV_CALL KovJPEGCompressOpen(JpegCompressParams *params);
int32_t KOV_CALL KovJPEGCompressData(JpegCompressParams *params);
int32_t KOV_CALL KovJPEGCompressClose(JpegCompressParams *params);
int32_t KOV_CALL KovJPEGCompressTables(JpegCompressParams *params);
int32_t KOV_CALL KovJPEGExpandReadHeader(JpegExpandParams *params);
int32_t KOV_CALL KovJPEGExpandOpen(JpegExpandParams *params);
int32_t KOV_CALL KovJPEGExpandData(JpegExpandParams *params);
int32_t KOV_CALL KovJPEGExpandClose(JpegExpandParams *params);

/* An entry of this library beyond the table, which callers look up on their
 * own and do without when a library lacks it: the decoder, its tables and
 * memory are kept per thread, so threads may expand datastreams at the same
 * time, and this forgets the calling thread's, as a close with keepDecoder 0
 * does. A thread that expanded with keepDecoder set calls it before it
 * ends. */
typedef void(KOV_CALL *KovJpegReleaseEntry)(void);
void KOV_CALL KovJPEGExpandRelease(void);

/* Its counterpart for compressing: the compressor kept with keepCompressor is
 * the calling thread's, so threads may compress datastreams at the same time
 * (each with its own record and blocks); this forgets the calling thread's,
 * as a close with keepCompressor 0 does. A thread that compressed with
 * keepCompressor set calls it before it ends. */
void KOV_CALL KovJPEGCompressRelease(void);

/* Another entry beyond the table, looked up and done without in the same
 * way: KovJPEGExpandOpen for samples as the datastream codes them, neither
 * upsampled nor converted, so that the caller applies a colour conversion
 * of its own. It takes the record after a KovJPEGExpandReadHeader as Open
 * does, and the data and close calls then deliver lines of data units as
 * TIFF lays out subsampled YCbCr: for three components whose first is
 * sampled samplingH x samplingV times each of the others (1, 2 or 4 each
 * way), one line is ceil(width / samplingH) units of samplingH x samplingV
 * luma samples row by row, then Cb, then Cr, and stands for samplingV image
 * rows (the last line for what is left); for one component a line is a row
 * of samples and both factors are 1. It sets rowBytes to a line's bytes,
 * rows to the number of lines and the two factors; lines is counted in
 * these lines. Other sampling, and four components, are refused
 * (kKovDatastream), as is a record whose header was not read. The source
 * may hand a datastream in any number of pieces: tables, frame and scan
 * headers built by the caller, then the coded data as stored. */
int32_t KOV_CALL KovJPEGExpandRawOpen(JpegExpandParams *params);

#ifdef __cplusplus
}
#endif

#endif
