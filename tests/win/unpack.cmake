# Archive unpacking with the real 7z.dll under Wine, on archives made by
# Debian's 7zz at test time.
varnelo_add_test(win_unpack_tests
  SOURCES
    unpack_archive_test.cpp
    unpack_library_test.cpp
  LIBRARIES varnelo_update varnelo_platform varnelo_test_files)

add_test(NAME unpack_archives
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/make_unpack_archives.sh
                 ${CMAKE_BINARY_DIR}/unpack-archives)
set_tests_properties(unpack_archives PROPERTIES FIXTURES_SETUP unpack_archives)
set_tests_properties(win_unpack_tests PROPERTIES FIXTURES_REQUIRED unpack_archives)
