// The reading tests' oracle and module drivers serve the CCITT files too.
#include "../reading/reading_support.cpp"
