# varnelo_version_resource_numbers(OUT WHAT VERSION): checks that VERSION is 1
# to 4 numbers of at most 65535 separated by dots (WHAT names it in the
# error) and sets OUT to the four numbers joined by commas, as a VERSIONINFO
# resource wants them.
function(varnelo_version_resource_numbers out what version)
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "${what} \"${version}\" is not 1 to 4 numbers separated by dots")
  endif()
  string(REPLACE "." ";" numbers "${version}")
  foreach(number IN LISTS numbers)
    if(number GREATER 65535)
      message(FATAL_ERROR "${what} \"${version}\": ${number} is above 65535")
    endif()
  endforeach()
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN numbers "," joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# Reads the product version from VERSION at the top of the source tree, the
# one place it is written: VARNELO_VERSION (its text, e.g. 1.0.0) and
# VARNELO_VERSION_NUMBERS (four numbers joined by commas, as a VERSIONINFO
# resource wants them).
set(_varnelo_version_file ${CMAKE_CURRENT_LIST_DIR}/../VERSION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_varnelo_version_file})
file(STRINGS ${_varnelo_version_file} _varnelo_version_lines)
list(LENGTH _varnelo_version_lines _varnelo_version_count)
if(NOT _varnelo_version_count EQUAL 1)
  message(FATAL_ERROR "VERSION must hold one line, the product version (e.g. 1.0.0)")
endif()
string(STRIP "${_varnelo_version_lines}" VARNELO_VERSION)
varnelo_version_resource_numbers(VARNELO_VERSION_NUMBERS "VERSION" "${VARNELO_VERSION}")
