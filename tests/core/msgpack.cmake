# The MessagePack reader. Besides hand-made documents it reads two generated
# sets: every encoding of the public msgpack-test-suite (a copy is kept in
# msgpack_test_suite/) and documents packed by python3-msgpack. The cases are
# generated at build time by msgpack_cases.py into the build folder, so the
# writer's output is never edited by hand and the large documents (str 32,
# array 32, map 32, ...) do not sit in the repository.
if(NOT VARNELO_MSGPACK_PYTHON)
  foreach(_py /usr/bin/python3 python3)
    execute_process(COMMAND ${_py} -c "import msgpack"
                    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(_rc EQUAL 0)
      set(VARNELO_MSGPACK_PYTHON ${_py} CACHE STRING
          "Python 3 with the msgpack module (Debian python3-msgpack), for the reader's test cases")
      break()
    endif()
  endforeach()
  if(NOT VARNELO_MSGPACK_PYTHON)
    message(FATAL_ERROR "The MessagePack reader's tests need Python 3 with python3-msgpack "
                        "(apt-get install python3-msgpack), or set VARNELO_MSGPACK_PYTHON.")
  endif()
endif()

set(_msgpack_suite ${CMAKE_CURRENT_LIST_DIR}/msgpack_test_suite/msgpack-test-suite.json)
set(_msgpack_cases ${CMAKE_CURRENT_BINARY_DIR}/msgpack_generated/msgpack_cases.inc)
add_custom_command(
  OUTPUT ${_msgpack_cases}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/msgpack_generated
  COMMAND ${VARNELO_MSGPACK_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/msgpack_cases.py
          ${_msgpack_suite} ${_msgpack_cases}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/msgpack_cases.py ${_msgpack_suite}
  COMMENT "Writing MessagePack cases with python3-msgpack"
  VERBATIM)

varnelo_add_test(msgpack_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/msgpack_reader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/msgpack_conformance_test.cpp
    ${_msgpack_cases}
  LIBRARIES varnelo_update varnelo_common)
target_include_directories(msgpack_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/msgpack_generated)
