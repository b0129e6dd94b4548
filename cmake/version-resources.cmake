# A VERSIONINFO resource for each Windows artifact, made from the project
# version. It is a resource script of its own beside ridoru32.rc, so the
# texts keep their one source (resources/texts.json) and the version its
# one place (project()).
set(IXO_RC_COMPANY "RIDORU32")
set(IXO_RC_PRODUCT "RIDORU32 TIFF plug-in")

function(ixo_version_resource target file type description)
  if(NOT TARGET ${target})
    return()
  endif()
  set(IXO_RC_NAME ${target})
  set(IXO_RC_FILE ${file})
  set(IXO_RC_FILETYPE ${type})
  set(IXO_RC_DESCRIPTION "${description}")
  set(script ${CMAKE_BINARY_DIR}/generated/version-${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/resources/version.rc.in ${script} @ONLY)
  target_sources(${target} PRIVATE ${script})
endfunction()

ixo_version_resource(ridoru32 ridoru32.dll VFT_DLL "TIFF file-format plug-in")
ixo_version_resource(zoru3432 zoru3432.dll VFT_DLL "CCITT Group 3 and Group 4 codec library")
ixo_version_resource(zadave32 zadave32.dll VFT_DLL "JPEG codec library")
ixo_version_resource(ixohost ixohost.exe VFT_APP "Reference host of the TIFF plug-in")
