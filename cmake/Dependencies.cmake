# Imported targets for the libraries that scripts/setup built into the deps cache.
if(NOT ORVIK_DEPS_CACHE)
  if(DEFINED ENV{ORVIK_DEPS_CACHE} AND NOT "$ENV{ORVIK_DEPS_CACHE}" STREQUAL "")
    set(ORVIK_DEPS_CACHE "$ENV{ORVIK_DEPS_CACHE}")
  else()
    set(ORVIK_DEPS_CACHE "$ENV{HOME}/.cache/orvik-deps")
  endif()
endif()
set(_deps ${ORVIK_DEPS_CACHE}/install)
if(NOT EXISTS ${_deps}/sevenzip_src.txt)
  message(FATAL_ERROR "dependencies missing in ${ORVIK_DEPS_CACHE}: run scripts/setup first")
endif()

function(_orvik_import name lib)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${_deps}/lib/${lib}
    INTERFACE_INCLUDE_DIRECTORIES ${_deps}/include)
endfunction()
_orvik_import(deps::cjson libcjson.a)
set_property(TARGET deps::cjson PROPERTY INTERFACE_COMPILE_DEFINITIONS CJSON_HIDE_SYMBOLS)
_orvik_import(deps::zstd libzstd.a)
_orvik_import(deps::zlib libz.a)
_orvik_import(deps::minizip libminizip.a)
set_property(TARGET deps::minizip PROPERTY INTERFACE_LINK_LIBRARIES deps::zlib)

# nlohmann-json: its own folder only, never /usr/include (that would pull in Linux headers).
add_library(deps::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(deps::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ORVIK_DEPS_CACHE}/src/include)

# 7-Zip's archive DLL (embedded by the installer) and its interface headers.
set(ORVIK_7Z_DLL ${_deps}/bin/7zxa.dll)
file(READ ${_deps}/sevenzip_src.txt _7z_cpp)
add_library(deps::sevenzip_headers INTERFACE IMPORTED GLOBAL)
set_target_properties(deps::sevenzip_headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_7z_cpp})
