# `cmake --build build-win32 --target dist` (make dist-win32): the zip a
# Windows host developer takes away, ridoru32-VERSION-win32.zip in the build
# folder. The runtime is linked into every file, so the zip's folder needs
# nothing beside it.
set(IXO_DIST_NAME ridoru32-${PROJECT_VERSION}-win32)

# The notices of the libraries linked into the DLLs: the files that came with
# the Windows builds of them where those have one, else Debian's copyright
# file of the same library.
set(IXO_THIRD_PARTY ${CMAKE_SOURCE_DIR}/third_party)
set(IXO_JPEG_DOC ${IXO_THIRD_PARTY}/libjpeg-turbo-win32/share/doc/libjpeg-turbo)
set(IXO_DIST_NOTICES "")
if(EXISTS ${IXO_JPEG_DOC}/LICENSE.md AND EXISTS ${IXO_JPEG_DOC}/README.ijg)
  # libjpeg-turbo's licence text points to the IJG terms in README.ijg.
  list(APPEND IXO_DIST_NOTICES "libjpeg-turbo.txt=${IXO_JPEG_DOC}/LICENSE.md"
       "libjpeg-turbo-README.ijg.txt=${IXO_JPEG_DOC}/README.ijg")
elseif(EXISTS /usr/share/doc/libjpeg62-turbo/copyright)
  list(APPEND IXO_DIST_NOTICES "libjpeg-turbo.txt=/usr/share/doc/libjpeg62-turbo/copyright")
endif()
if(EXISTS ${IXO_THIRD_PARTY}/libdeflate-win32)
  file(GLOB_RECURSE IXO_DEFLATE_NOTICE ${IXO_THIRD_PARTY}/libdeflate-win32/COPYING*
       ${IXO_THIRD_PARTY}/libdeflate-win32/LICENSE*)
  foreach(path ${IXO_DEFLATE_NOTICE} /usr/share/doc/libdeflate-dev/copyright
          /usr/share/doc/libdeflate0/copyright)
    if(EXISTS ${path})
      list(APPEND IXO_DIST_NOTICES "libdeflate.txt=${path}")
      break()
    endif()
  endforeach()
endif()
# zstd (BSD, taken under it rather than the GPLv2 it is also offered under),
# liblzma (public domain) and libwebp (BSD and its patent grant): the files
# tools/deps.sh installs beside each library, else Debian's copyright files.
foreach(entry "zstd.txt|zstd-win32/share/doc/zstd/LICENSE|libzstd-dev"
        "liblzma.txt|xz-win32/share/doc/xz/COPYING|liblzma-dev"
        "libwebp.txt|libwebp-win32/share/doc/libwebp/COPYING|libwebp-dev"
        "libwebp-PATENTS.txt|libwebp-win32/share/doc/libwebp/PATENTS|")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 path)
  list(LENGTH entry parts)
  set(debian "")
  if(parts GREATER 2)
    list(GET entry 2 debian)
  endif()
  if(EXISTS ${IXO_THIRD_PARTY}/${path})
    list(APPEND IXO_DIST_NOTICES "${name}=${IXO_THIRD_PARTY}/${path}")
  elseif(debian AND EXISTS /usr/share/doc/${debian}/copyright)
    list(APPEND IXO_DIST_NOTICES "${name}=/usr/share/doc/${debian}/copyright")
  else()
    message(WARNING "no licence notice ${name} found: run tools/deps.sh")
  endif()
endforeach()
if(NOT IXO_DIST_NOTICES)
  message(WARNING "no licence notice of libjpeg-turbo found: `dist` will fail")
endif()
# zlib, linked into the plug-in from Debian's mingw package.
foreach(path /usr/share/doc/libz-mingw-w64-dev/copyright /usr/share/doc/libz-mingw-w64/copyright)
  if(EXISTS ${path})
    list(APPEND IXO_DIST_NOTICES "zlib.txt=${path}")
    break()
  endif()
endforeach()

set(IXO_DIST_FILES $<TARGET_FILE:ridoru32> $<TARGET_FILE:zoru3432> $<TARGET_FILE:zadave32>
    $<TARGET_FILE:ixohost> ${CMAKE_SOURCE_DIR}/README.md)
# Lists travel to the script joined by '|': a ';' would split the argument.
string(JOIN "|" IXO_DIST_FILES_ARG ${IXO_DIST_FILES})
string(JOIN "|" IXO_DIST_NOTICES_ARG ${IXO_DIST_NOTICES})
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -DIXO_DIST_NAME=${IXO_DIST_NAME}
          -DIXO_DIST_ROOT=${CMAKE_BINARY_DIR}/dist
          "-DIXO_DIST_FILES=${IXO_DIST_FILES_ARG}"
          "-DIXO_DIST_HEADER=${CMAKE_SOURCE_DIR}/include/ridoru32.h"
          "-DIXO_DIST_NOTICES=${IXO_DIST_NOTICES_ARG}"
          -DIXO_DIST_ZIP=${CMAKE_BINARY_DIR}/${IXO_DIST_NAME}.zip
          -P ${CMAKE_CURRENT_LIST_DIR}/dist-win32.cmake
  DEPENDS ridoru32 zoru3432 zadave32 ixohost
  COMMENT "Packing ${IXO_DIST_NAME}.zip"
  VERBATIM)
