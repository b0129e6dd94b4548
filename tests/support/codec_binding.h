// Binding the built codec libraries into the module for a test program.
#ifndef IXO_TESTS_SUPPORT_CODEC_BINDING_H
#define IXO_TESTS_SUPPORT_CODEC_BINDING_H

// The module's own binding first: the libraries are found by bare name
// beside the tests, through the build's run path. A sanitizer's loader may
// hide that path; then the family's folder under the system folder, the
// binding's fallback, is made in a scratch folder with links to the built
// libraries (IXO_BUILD_DIR). The first says whether the CCITT library is
// bound afterwards, the second whether both are.
bool BindCcittForTest();
bool BindCodecsForTest();

#endif
