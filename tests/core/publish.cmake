# The publisher's platform-free parts (the tool itself is Linux-only).
varnelo_add_test(publish_core_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/publish/publish_core_test.cpp
  LIBRARIES varnelo_publish_core varnelo_common)
