# The signed file list's framing and the Base64 of the maker's key.
varnelo_add_test(signed_list_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signed_list_test.cpp
  LIBRARIES varnelo_update varnelo_common)
