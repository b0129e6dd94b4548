/* Calling contract of the CCITT codec library (zoru3432): the parameter record
 * and the nine entry points, shared by the library and the module. On the
 * 32-bit Windows build the record is exactly 44 bytes; on 64-bit Linux the
 * pointer fields widen. */
#ifndef IXO_CCITT_CONTRACT_H
#define IXO_CCITT_CONTRACT_H

#include <stdint.h>

#ifdef _WIN32
#define KOV_CALL __stdcall
#else
#define KOV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CcittParams {
  uint16_t mode;          /* 0: 1 one-dimensional, 2 two-dimensional */
  uint16_t reserved2;
  uint8_t *data;          /* 4: compressed input, or output buffer when compressing */
  uint16_t dataBytes;     /* 8: bytes at data; compressing: produced after a call */
  uint16_t rowBytes;      /* 10: bytes per packed row */
  uint16_t width;         /* 12: pixels per row */
  uint16_t reserved14;
  uint8_t *rows;          /* 16: decoded rows, or rows to code */
  uint16_t rowCount;      /* 20: rows */
  uint16_t stripRows;     /* 22: kept by the library: the rows per strip that the
                             expanding Buffer call was given; 0: as many as each
                             strip codes (the caller counts taller strips itself) */
  uint16_t reserved24;
  uint16_t options;       /* 26: option word */
  uint16_t workSize;      /* 28: set by the Buffer calls */
  uint16_t reserved30;
  void *work;             /* 32: work block */
  uint32_t tableSize;     /* 36: set by KovCCITTInitTable */
  void *table;            /* 40: table block */
} CcittParams;

/* Option bits of the option word. */
enum CcittOption {
  kCcittEols = 0x0100,           /* T.4: the stream carries EOL codes */
  kCcittEolsNotAligned = 0x0200, /* EOL codes are not padded to end on a byte boundary */
  kCcittT4 = 0x0800,             /* T.4 framing; without kCcittEols: TIFF modified
                                    Huffman, no EOLs and every row starts on a byte */
  kCcittMsbFirst = 0x1000,       /* bits fill bytes from the most significant bit */
  kCcittTiffStrip = 0x2000,      /* rows of a TIFF strip: no leading EOL needed, no RTC */
  kCcittT6 = 0x4000,             /* ITU-T T.6 (Group 4) coding */
  kCcittWhiteSense = 0x8000      /* expanding T.4: coded white delivered as 1 bits;
                                    compressing: 0 bits are white (absent: 1 bits) */
};

/* Results of the Data calls. Expanding, after every Data call the rows field
 * counts the whole rows in the output buffer not yet handed out (also when
 * it asks for input or stops at corrupt data); Close adds a row the data
 * broke off in. */
enum CcittResult {
  kCcittOk = 0,
  kCcittDone = 1,     /* expanding: strip finished; compressing: rows consumed, bytes counted */
  kCcittMore = 2,     /* expanding: give the next piece; compressing: nothing to write yet */
  kCcittFull = 3,     /* output buffer full: hand it out, reset and call again */
  kCcittError = 4     /* the code stream is corrupt or the record is not valid */
};

typedef int32_t(KOV_CALL *KovCcittEntry)(CcittParams *params);

int32_t KOV_CALL KovCCITTInitTable(CcittParams *params);
int32_t KOV_CALL KovCCITTCompressBuffer(CcittParams *params);
int32_t KOV_CALL KovCCITTCompressOpen(CcittParams *params);
int32_t KOV_CALL KovCCITTCompressData(CcittParams *params);
int32_t KOV_CALL KovCCITTCompressClose(CcittParams *params);
int32_t KOV_CALL KovCCITTExpandBuffer(CcittParams *params);
int32_t KOV_CALL KovCCITTExpandOpen(CcittParams *params);
int32_t KOV_CALL KovCCITTExpandData(CcittParams *params);
int32_t KOV_CALL KovCCITTExpandClose(CcittParams *params);

/* An entry beyond the table, looked up by name and done without: 1 when
 * every call keeps its state in the record and the blocks the record names,
 * so that calls on different records may run on different threads at once.
 * A library without it is only ever called from one thread at a time. */
typedef int32_t(KOV_CALL *KovCcittReentrantEntry)(void);
int32_t KOV_CALL KovCCITTReentrant(void);

#ifdef __cplusplus
}
#endif

#endif
