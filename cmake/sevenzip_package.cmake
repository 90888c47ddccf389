# Reads cmake/sevenzip_package.conf into SEVENZIP_NPM_VERSION,
# SEVENZIP_X64_SHA256 and SEVENZIP_IA32_SHA256.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/sevenzip_package.conf _sevenzip_lines REGEX "^[A-Z0-9_]+=")
foreach(_line IN LISTS _sevenzip_lines)
  string(REGEX MATCH "^([A-Z0-9_]+)=(.*)$" _ "${_line}")
  set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
foreach(_name SEVENZIP_NPM_VERSION SEVENZIP_X64_SHA256 SEVENZIP_IA32_SHA256)
  if(NOT ${_name})
    message(FATAL_ERROR "cmake/sevenzip_package.conf does not set ${_name}")
  endif()
endforeach()
