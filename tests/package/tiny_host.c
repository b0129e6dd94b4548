/* The smallest host that links the installed library instead of loading it:
 * built once through pkg-config and once through find_package, it proves
 * that an installed tree is enough to build and run a host.
 *
 *   tiny_host IN.tif OUT.raw
 *
 * Reads the first page into memory and writes the DIB's rows (bottom-up,
 * padded to 4 bytes) to OUT.raw; prints "width height bitCount lineBytes". */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ridoru32.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: tiny_host IN.tif OUT.raw\n");
    return 2;
  }
  int32_t file = open(argv[1], O_RDONLY);
  ImageInfo info;
  memset(&info, 0, sizeof info);
  if (file == -1 || !ixoReadHeader(file, &info, 0)) {
    fprintf(stderr, "tiny_host: header not read (ixoGetError %d)\n", (int)ixoGetError());
    return 1;
  }
  size_t size = (size_t)info.lineBytes * (size_t)info.height;
  uint8_t *bits = (uint8_t *)malloc(size);
  PixelStore store = {(int32_t)size, kStoreAddress, (uintptr_t)bits};
  if (!bits || !ixoReadImg(file, &store)) {
    fprintf(stderr, "tiny_host: pixels not read (ixoGetError %d)\n", (int)ixoGetError());
    return 1;
  }
  close(file);
  FILE *out = fopen(argv[2], "wb");
  if (!out || fwrite(bits, 1, size, out) != size || fclose(out) != 0) return 1;
  free(bits);
  printf("%d %d %d %d\n", (int)info.width, (int)info.height, (int)info.bitCount,
         (int)info.lineBytes);
  return 0;
}
