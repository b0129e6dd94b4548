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

/* Warnings (corrupt entropy data, a premature end) leave libjpeg decoding what
 * it can, as TIFF readers do; libjpeg counts them in num_warnings. */
static void KovEmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) cinfo->err->num_warnings++;
}

static void KovOutputMessage(j_common_ptr cinfo) {}

struct jpeg_error_mgr *KovInitErrors(KovErrorManager *errors) {
  jpeg_std_error(&errors->pub);
  errors->pub.error_exit = KovErrorExit;
  errors->pub.emit_message = KovEmitMessage;
  errors->pub.output_message = KovOutputMessage;
  errors->failed = 0;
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
