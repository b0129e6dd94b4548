/* Error handling of the JPEG codec library. libjpeg reports a fatal error by
 * calling error_exit, which must not return; ours jumps back to the entry
 * point that started the libjpeg call, which then destroys the session and
 * returns a failure result. Nothing here ever exits the process or writes to
 * stdout or stderr: the library runs inside a host that owns both. */
#include "codecs/jpeg/kov_jpeg.h"

#include <stdint.h>

static void KovErrorExit(j_common_ptr cinfo) {
  KovErrorManager *errors = (KovErrorManager *)cinfo->err;
  errors->failed = errors->pub.msg_code ? errors->pub.msg_code : 1;
  longjmp(errors->escape, 1);
}

#define KOV_END_OF_IMAGE 0xD9

/* The warnings after which libjpeg makes up the rows still to come: the
 * source had nothing more (our source says so when the caller's has no
 * bytes left), or the entropy decoder needed more bits and met the end of
 * the image (the caller's source hands an end-of-image marker after the
 * strip, so a strip cut short ends so, also where a restart marker was due).
 * A marker met inside the data that is not the end leaves the data going on. */
static int DataEndedEarly(j_common_ptr cinfo) {
  int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF) return 1;
  return (code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC) && cinfo->is_decompressor &&
         ((j_decompress_ptr)cinfo)->unread_marker == KOV_END_OF_IMAGE;
}

/* Warnings (corrupt entropy data, a premature end) leave libjpeg decoding what
 * it can, as TIFF readers do; libjpeg counts them in num_warnings. A premature
 * end is remembered, so that the expansion can report the rows it invented. */
static void KovEmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  cinfo->err->num_warnings++;
  if (DataEndedEarly(cinfo)) ((KovErrorManager *)cinfo->err)->dataEnded = 1;
}

static void KovOutputMessage(j_common_ptr cinfo) {}

struct jpeg_error_mgr *KovInitErrors(KovErrorManager *errors) {
  jpeg_std_error(&errors->pub);
  errors->pub.error_exit = KovErrorExit;
  errors->pub.emit_message = KovEmitMessage;
  errors->pub.output_message = KovOutputMessage;
  errors->failed = 0;
  errors->dataEnded = 0;
  return &errors->pub;
}

int32_t KovErrorResult(const KovErrorManager *errors) {
  return (int32_t)(((uint32_t)(errors->failed & 0xFFFF) << 16) | kKovDatastream);
}

int KovBlockFits(const void *block, uint32_t blockSize, size_t need) {
  if (!block || blockSize < need) return 0;
  /* The sessions hold a jmp_buf and pointers: keep them naturally aligned. */
  return ((uintptr_t)block % sizeof(double)) == 0 && ((uintptr_t)block % sizeof(void *)) == 0;
}
