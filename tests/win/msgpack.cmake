# Reading a MessagePack file under Wine: whole-file reads, sharing, and the
# "Cannot open file" texts.
varnelo_add_test(msgpack_file_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgpack_file_test.cpp
  LIBRARIES varnelo_update varnelo_platform varnelo_test_files)
