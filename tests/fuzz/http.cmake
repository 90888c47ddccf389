# The HTTP response reader and the cookie jar, fed arbitrary server bytes.
varnelo_add_fuzzer(http_response_fuzzer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/http_response_fuzzer.cpp
    ${CMAKE_SOURCE_DIR}/update/http_message.cpp
    ${CMAKE_SOURCE_DIR}/update/http_errors.cpp
    ${CMAKE_SOURCE_DIR}/update/http_cookies.cpp
    ${CMAKE_SOURCE_DIR}/common/errors.cpp
    ${CMAKE_SOURCE_DIR}/common/utf8.cpp)
