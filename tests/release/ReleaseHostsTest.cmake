# The release's host rule on a table of settings: every spelling of this machine and every
# placeholder name is refused, real hosts in each setting's form pass. Run with cmake -P.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ReleaseHosts.cmake)

set(refused
  # placeholders, as the preset's defaults name them
  "settings.kestrodesk.invalid" "https://register.kestrodesk.invalid" "invalid" "host.test" "example.com"
  "https://www.example.org/x"
  # names of this machine
  "localhost" "LOCALHOST" "localhost." "localhost:443" "https://localhost" "https://localhost:8443/path"
  "app.localhost" "ip6-localhost"
  # 127.0.0.0/8 in inet_aton's spellings
  "127.0.0.1" "127.1" "127.0.1" "127.255.255.254" "0177.0.0.1" "0177.1" "0x7f.1" "0x7F.0.0.1" "2130706433"
  "0x7f000001" "017700000001" "https://127.1:443" "https://user@127.0.0.1/p" "127.0.0.1."
  # the unspecified address
  "0.0.0.0" "0" "0x0" "2130706432"
  # IPv6 loopback and unspecified, plain, bracketed and mapped
  "::1" "[::1]" "[::1]:443" "https://[::1]/" "0:0:0:0:0:0:0:1" "0::1" "::" "[::]" "::ffff:127.0.0.1"
  "[::ffff:7f00:1]" "::ffff:127.1.2.3" "[::1%25lo]"
  # nothing at all
  "" "https://")
set(accepted
  "settings.kestrodesk.com" "settings.kestrodesk.com:443" "https://register.kestrodesk.com"
  "https://log.kestrodesk.com/" "128.0.0.1" "126.255.255.255" "10.0.0.1" "0x80.1" "1.2.3.4" "2130706431"
  "127example.com" "localhost-proxy.kestrodesk.com" "2001:db8::1" "[2001:db8::7f00:1]" "::ffff:10.0.0.1")

set(failures 0)
foreach(host IN LISTS refused)
  orvik_release_host_problem("${host}" problem)
  if(problem STREQUAL "")
    message(SEND_ERROR "\"${host}\" passed the release host rule")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
foreach(host IN LISTS accepted)
  orvik_release_host_problem("${host}" problem)
  if(NOT problem STREQUAL "")
    message(SEND_ERROR "\"${host}\" refused: ${problem}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} hosts judged wrongly")
endif()
