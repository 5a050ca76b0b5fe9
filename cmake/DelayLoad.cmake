# orvik_delay_load(<target> <lib>...)
# Links the named system libraries of <target> as delay imports: each is resolved at its first
# call, through the program's delay-load hook, from System32 only. A delay-import library of
# the same name is made from the MinGW import library and put first on the target's library
# path, so every `-l<lib>` of the target, including those that come from the libraries it
# links, takes the delay-load form.
#
# The libraries each program loads late. bcryptprimitives has no import library in MinGW (the
# programs never link it directly), so it stays out of the installer's list.
set(ORVIK_INSTALLER_DELAY_LOAD gdiplus imm32 wintrust ws2_32 iphlpapi crypt32 bcrypt winhttp)
set(ORVIK_UNINSTALLER_DELAY_LOAD gdiplus imm32 ws2_32 crypt32 bcrypt wintrust)
set(ORVIK_LAUNCHER_DELAY_LOAD crypt32 bcrypt wintrust)

find_program(ORVIK_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool REQUIRED)

function(orvik_delay_load target)
  set(dir ${CMAKE_BINARY_DIR}/delayload/${target})
  set(outputs "")
  foreach(lib IN LISTS ARGN)
    find_file(_implib_${lib} lib${lib}.a PATHS ${CMAKE_FIND_ROOT_PATH}/lib
      NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT _implib_${lib})
      message(FATAL_ERROR "orvik_delay_load: no import library lib${lib}.a")
    endif()
    add_custom_command(OUTPUT ${dir}/lib${lib}.a
      COMMAND ${CMAKE_COMMAND} -DIMPLIB=${_implib_${lib}} -DDLL=${lib}.dll -DOUT=${dir}/lib${lib}.a
        -DWORK=${dir}/work-${lib} -DNM=${CMAKE_NM} -DAR=${CMAKE_AR} -DDLLTOOL=${ORVIK_DLLTOOL}
        -P ${CMAKE_SOURCE_DIR}/cmake/MakeDelayLib.cmake
      DEPENDS ${_implib_${lib}} ${CMAKE_SOURCE_DIR}/cmake/MakeDelayLib.cmake
      COMMENT "Delay-import library ${lib} for ${target}" VERBATIM)
    list(APPEND outputs ${dir}/lib${lib}.a)
  endforeach()
  # A library taken off the list must not stay delay-loaded through a library left from an
  # earlier configuration in the folder that comes first on the library path.
  file(GLOB _present ${dir}/lib*.a)
  foreach(_file IN LISTS _present)
    if(NOT _file IN_LIST outputs)
      file(REMOVE ${_file})
    endif()
  endforeach()
  add_custom_target(${target}_delayload DEPENDS ${outputs})
  add_dependencies(${target} ${target}_delayload)
  target_link_directories(${target} BEFORE PRIVATE ${dir})
  # The list itself, rewritten only when it changes, so that a changed list relinks the program.
  file(CONFIGURE OUTPUT ${dir}/delay-load-list.txt CONTENT "${ARGN}\n")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${outputs} ${dir}/delay-load-list.txt)
endfunction()

# orvik_set_dependent_load_flags(<target>)
# After each link, points the image's load-config directory at the record in its start-up
# code, which limits the load-time imports to System32 (LOAD_LIBRARY_SEARCH_SYSTEM32).
find_package(Python3 COMPONENTS Interpreter REQUIRED)
# The record is referred to by nothing in the program: the link keeps it by name.
function(orvik_set_dependent_load_flags target)
  target_link_options(${target} PRIVATE -Wl,--require-defined=_load_config_used)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/set-load-config.py
      $<TARGET_FILE:${target}> 0x800
    VERBATIM)
endfunction()
