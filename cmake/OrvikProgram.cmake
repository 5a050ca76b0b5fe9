# orvik_program(<target> OUTPUT_NAME <name> DESCRIPTION <text> CONFIG <json> SOURCES ... LIBS ...
#               [DELAY_LOAD <lib>...] [LOG_KEY <pem>])
# Builds one GUI program with its version block and the embedded product configuration, UI
# text table and log public key. A second call with another CONFIG gives a test variant of the same program;
# LOG_KEY gives a test variant whose log paths a test key pair can read.
# DELAY_LOAD names the system libraries the program loads on first use (from System32 only);
# every program's load-time imports are limited to System32 as well.
include(${CMAKE_CURRENT_LIST_DIR}/DelayLoad.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/InstallerPayload.cmake)
function(orvik_program target)
  cmake_parse_arguments(P "" "OUTPUT_NAME;DESCRIPTION;CONFIG;TEXTS;EXTRA_RC;LOG_KEY" "SOURCES;LIBS;DELAY_LOAD" ${ARGN})
  if(P_LOG_KEY)
    set(ORVIK_LOG_PUBLIC_KEY ${P_LOG_KEY})
  endif()
  if(NOT P_CONFIG)
    set(P_CONFIG ${ORVIK_CONFIG_JSON})
  endif()
  if(NOT P_TEXTS)
    set(P_TEXTS ${ORVIK_TEXTS_JSON})
  endif()
  set(ORVIK_RC_DESCRIPTION "${P_DESCRIPTION}")
  set(ORVIK_RC_ORIGINAL_NAME "${P_OUTPUT_NAME}.exe")
  set(ORVIK_RC_CONFIG "${P_CONFIG}")
  set(ORVIK_RC_TEXTS "${P_TEXTS}")
  set(ORVIK_RC_EXTRA "")
  if(P_EXTRA_RC)
    set(ORVIK_RC_EXTRA "#include \"${P_EXTRA_RC}\"")
  endif()
  string(REPLACE "." "," ORVIK_RC_VERSION_COMMA "${ORVIK_PRODUCT_VERSION}.0")
  configure_file(${CMAKE_SOURCE_DIR}/resources/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  add_executable(${target} WIN32 ${P_SOURCES} ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${P_OUTPUT_NAME})
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${P_CONFIG};${P_TEXTS};${ORVIK_LOG_PUBLIC_KEY}")
  target_link_libraries(${target} PRIVATE orvik_defaults ${P_LIBS})
  if(P_DELAY_LOAD)
    orvik_delay_load(${target} ${P_DELAY_LOAD})
  endif()
  orvik_set_dependent_load_flags(${target})
  _orvik_strip_program(${target})
  set_property(GLOBAL APPEND PROPERTY ORVIK_PROGRAMS ${target})
endfunction()

# The program keeps its debug information in <name>.debug beside it, which the image names (a
# GNU debuglink, where gdb and crash tools look); what ships or is embedded carries no debug
# sections and no symbols. Sections nothing refers to are left out at the link. Runs after the
# load-config step, which reads the symbol table, and before signing.
find_program(ORVIK_OBJCOPY NAMES ${CMAKE_OBJCOPY} x86_64-w64-mingw32-objcopy REQUIRED)
function(_orvik_strip_program target)
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  set(_debug $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${ORVIK_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${_debug}
    COMMAND ${ORVIK_OBJCOPY} --strip-all --add-gnu-debuglink=${_debug} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# orvik_program_report(<name> <target>...)
# Prints each program's size and what its resources hold whenever one of them is built again,
# and fails the build when a program, or one it embeds, carries debug sections or symbols.
set(ORVIK_PROGRAM_REPORT ${CMAKE_CURRENT_LIST_DIR}/program-report.py)
function(orvik_program_report name)
  set(_files)
  foreach(_target IN LISTS ARGN)
    list(APPEND _files $<TARGET_FILE:${_target}>)
  endforeach()
  set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.reported)
  string(JOIN ", " _names ${ARGN})
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${Python3_EXECUTABLE} ${ORVIK_PROGRAM_REPORT} --ids ${CMAKE_SOURCE_DIR}/resources/ResourceIds.h ${_files}
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${ARGN} ${ORVIK_PROGRAM_REPORT} USES_TERMINAL
    COMMENT "Sizes and resources of ${_names}" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${_stamp})
endfunction()

# Signs a shipped program right after it is linked, with ORVIK_SIGN_COMMAND (the command and
# its arguments; the program's path is appended). The installer embeds the launcher and the
# uninstaller as built files, so they are signed before it embeds them.
function(orvik_sign_program target)
  if(ORVIK_SIGN_COMMAND)
    separate_arguments(_sign UNIX_COMMAND "${ORVIK_SIGN_COMMAND}")
    # The echo runs only when the signing command succeeded: one line per signed program.
    add_custom_command(TARGET ${target} POST_BUILD COMMAND ${_sign} $<TARGET_FILE:${target}>
      COMMAND ${CMAKE_COMMAND} -E echo "signed: $<TARGET_FILE:${target}>"
      COMMENT "Signing ${target}" VERBATIM)
  endif()
endfunction()
