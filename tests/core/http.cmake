# The HTTP client's platform-free parts: request bytes, response reading,
# cookies, messages.
varnelo_add_test(http_core_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/http_message_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_cookies_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_errors_test.cpp
  LIBRARIES varnelo_update varnelo_common)
