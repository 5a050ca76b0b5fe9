# orvik_delay_load(<target> <lib>...)
# Links the named system libraries of <target> as delay imports: each is resolved at its first
# call, through the program's delay-load hook, from System32 only. A delay-import library of
# the same name is made from the MinGW import library, in a folder of its own, and each of the
# target's folders is put first on its library path, so every `-l<lib>` of the target, including
# those that come from the libraries it links, takes the delay-load form. Each library is made
# once for the build and shared by every program that delay-loads it; a folder holds that one
# library only, so a program never takes the delay-load form of a library it does not name.
#
# The libraries each program loads late. bcryptprimitives has no import library in MinGW (the
# programs never link it directly), so it stays out of the installer's list.
set(ORVIK_INSTALLER_DELAY_LOAD gdiplus imm32 wintrust ws2_32 iphlpapi crypt32 bcrypt winhttp)
set(ORVIK_UNINSTALLER_DELAY_LOAD gdiplus imm32 ws2_32 crypt32 bcrypt wintrust)
set(ORVIK_LAUNCHER_DELAY_LOAD crypt32 bcrypt wintrust)

find_program(ORVIK_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool REQUIRED)

# The target orvik_delayload_<lib> makes the library; the first program that names it defines it.
function(_orvik_delay_library lib out_dir)
  set(dir ${CMAKE_BINARY_DIR}/delayload/${lib})
  set(${out_dir} ${dir} PARENT_SCOPE)
  if(TARGET orvik_delayload_${lib})
    return()
  endif()
  find_file(_implib_${lib} lib${lib}.a PATHS ${CMAKE_FIND_ROOT_PATH}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT _implib_${lib})
    message(FATAL_ERROR "orvik_delay_load: no import library lib${lib}.a")
  endif()
  add_custom_command(OUTPUT ${dir}/lib${lib}.a
    COMMAND ${CMAKE_COMMAND} -DIMPLIB=${_implib_${lib}} -DDLL=${lib}.dll -DOUT=${dir}/lib${lib}.a
      -DWORK=${CMAKE_BINARY_DIR}/delayload/work-${lib} -DNM=${CMAKE_NM} -DAR=${CMAKE_AR} -DDLLTOOL=${ORVIK_DLLTOOL}
      -P ${CMAKE_SOURCE_DIR}/cmake/MakeDelayLib.cmake
    DEPENDS ${_implib_${lib}} ${CMAKE_SOURCE_DIR}/cmake/MakeDelayLib.cmake
    COMMENT "Delay-import library ${lib}" VERBATIM)
  # Custom commands belong to the folder that defines them: the target is global.
  add_custom_target(orvik_delayload_${lib} DEPENDS ${dir}/lib${lib}.a)
endfunction()

function(orvik_delay_load target)
  set(outputs "")
  foreach(lib IN LISTS ARGN)
    _orvik_delay_library(${lib} dir)
    add_dependencies(${target} orvik_delayload_${lib})
    target_link_directories(${target} BEFORE PRIVATE ${dir})
    list(APPEND outputs ${dir}/lib${lib}.a)
  endforeach()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${outputs})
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
