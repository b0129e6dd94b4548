# What turns the two builds into deliverables: the version the artifacts
# carry, the install tree of the Linux build (libraries, headers, ixohost and
# its man page, pkg-config file, CMake package) and the Windows zip.
# Included at the end of the top-level CMakeLists.txt, once every target
# exists. The version itself is the one of project().

set(IXO_PUBLIC_HEADERS ${CMAKE_SOURCE_DIR}/include/ridoru32.h
    ${CMAKE_SOURCE_DIR}/include/ridoru32_winapi.h)

if(TARGET ixohost)
  target_compile_definitions(ixohost PRIVATE IXO_VERSION="${PROJECT_VERSION}")
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/version-resources.cmake)
  # Nothing in a release DLL or program should need its symbols.
  foreach(target ridoru32 zoru3432 zadave32 ixohost)
    if(TARGET ${target})
      target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
    endif()
  endforeach()
  include(${CMAKE_CURRENT_LIST_DIR}/dist-win32-target.cmake)
  return()
endif()

# ---------------------------------------------------------------- Linux install tree
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# libridoru32.so -> .so.MAJOR -> .so.MAJOR.MINOR.PATCH. The codec libraries
# keep their bare names: the module opens them by those names at load.
set_target_properties(ridoru32 PROPERTIES VERSION ${PROJECT_VERSION}
                      SOVERSION ${PROJECT_VERSION_MAJOR})
target_include_directories(ridoru32 INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS ridoru32 EXPORT ridoru32Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(codec zoru3432 zadave32)
  if(TARGET ${codec})
    install(TARGETS ${codec} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()
install(FILES ${IXO_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET ixohost)
  # The installed ixohost finds the plug-in where the install tree puts it,
  # whatever prefix (or DESTDIR) the tree was installed under.
  file(RELATIVE_PATH IXO_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_FULL_LIBDIR}/libridoru32.so.${PROJECT_VERSION_MAJOR})
  target_compile_definitions(ixohost PRIVATE IXO_INSTALLED_PLUGIN="${IXO_BIN_TO_LIB}")
  install(TARGETS ixohost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(${CMAKE_SOURCE_DIR}/docs/ixohost.1.in ${CMAKE_BINARY_DIR}/ixohost.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/ixohost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The pkg-config file names the prefix the tree is installed under, which
# `cmake --install --prefix` may choose only at install time.
set(IXO_PC_FILE ${CMAKE_BINARY_DIR}/package/ridoru32.pc)
install(CODE "
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(PROJECT_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
  set(IXO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(IXO_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(IXO_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  foreach(dir IXO_PC_LIBDIR IXO_PC_INCLUDEDIR)
    if(NOT IS_ABSOLUTE \"\${\${dir}}\")
      set(\${dir} \"\\\${prefix}/\${\${dir}}\")
    endif()
  endforeach()
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/ridoru32.pc.in\" \"${IXO_PC_FILE}\" @ONLY)
")
install(FILES ${IXO_PC_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# find_package(ridoru32 CONFIG) and the target ridoru32::ridoru32; the
# package finds its prefix from where it lies, so it moves with the tree.
set(IXO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ridoru32)
install(EXPORT ridoru32Targets NAMESPACE ridoru32:: DESTINATION ${IXO_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ridoru32Config.cmake.in
                              ${CMAKE_BINARY_DIR}/package/ridoru32Config.cmake
                              INSTALL_DESTINATION ${IXO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ridoru32ConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/ridoru32Config.cmake
        ${CMAKE_BINARY_DIR}/package/ridoru32ConfigVersion.cmake DESTINATION ${IXO_CMAKE_DIR})
