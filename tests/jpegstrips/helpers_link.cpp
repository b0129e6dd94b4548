// The JPEG test helpers of the codec library's tests serve here too: the
// library driver and the libtiff / PIL oracles.
#include "../jpeglib/kov_client.cpp"
#include "../jpeglib/tiff_oracle.cpp"
