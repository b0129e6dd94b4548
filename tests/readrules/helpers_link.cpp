// The JPEG tests' libtiff helpers (raw strips and tables read out of a file
// and written back) serve the fixtures here.
#include "../jpeglib/tiff_oracle.cpp"
