# orvik_installer_payload(<rc file> LAUNCHER <exe> UNINSTALLER <exe> [SKIN <zip>] [PACKAGE <zip>]
#                         [INCLUDE <rc file>])
# Writes the resource script of what an installer carries besides every program's own resources:
# the launcher, the uninstaller and 7-Zip's archive library, the skin ZIP and, for an offline
# installer's unzip source, the package. The shipped installer and every test program that stands
# in for it take their script from here, so they all carry the ids of resources/ResourceIds.h.
# The paths may hold generator expressions; INCLUDE adds another script first.
function(orvik_installer_payload rc)
  cmake_parse_arguments(P "" "LAUNCHER;UNINSTALLER;SKIN;PACKAGE;INCLUDE" "" ${ARGN})
  if(NOT P_LAUNCHER OR NOT P_UNINSTALLER)
    message(FATAL_ERROR "orvik_installer_payload(${rc}) needs LAUNCHER and UNINSTALLER")
  endif()
  set(_content "#include \"resources/ResourceIds.h\"\n")
  if(P_INCLUDE)
    string(APPEND _content "#include \"${P_INCLUDE}\"\n")
  endif()
  if(P_PACKAGE)
    string(APPEND _content "ORVIK_RES_PACKAGE_ZIP ZIP \"${P_PACKAGE}\"\n")
  endif()
  string(APPEND _content
    "ORVIK_RES_LAUNCHER BIN \"${P_LAUNCHER}\"\n"
    "ORVIK_RES_UNINSTALLER BIN \"${P_UNINSTALLER}\"\n"
    "ORVIK_RES_7Z_LIBRARY BIN \"${ORVIK_7Z_DLL}\"\n")
  if(P_SKIN)
    string(APPEND _content "ORVIK_RES_SKIN_ZIP BIN \"${P_SKIN}\"\n")
  endif()
  file(GENERATE OUTPUT ${rc} CONTENT "${_content}")
endfunction()
