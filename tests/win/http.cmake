# The HTTP client and the fetch against a misbehaving server of our own on
# 127.0.0.1 (tests/http_test_server.py, run natively). The fixture starts it
# before the test and stops it after; it also stops by itself when idle.
varnelo_add_test(win_http_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp
  LIBRARIES varnelo_update varnelo_test_files)

set(_http_server ${CMAKE_SOURCE_DIR}/tests/http_test_server.py)
set(_http_state ${CMAKE_BINARY_DIR}/http-test-server)
add_test(NAME http_test_server_start COMMAND python3 ${_http_server} start ${_http_state})
add_test(NAME http_test_server_stop COMMAND python3 ${_http_server} stop ${_http_state})
set_tests_properties(http_test_server_start PROPERTIES FIXTURES_SETUP http_test_server TIMEOUT 60)
set_tests_properties(http_test_server_stop PROPERTIES FIXTURES_CLEANUP http_test_server TIMEOUT 60)
set_tests_properties(win_http_tests PROPERTIES FIXTURES_REQUIRED http_test_server)
