# Archive unpacking through 7-Zip's archive library (Windows only), with the
# platform pieces it stands on: the library's interfaces, its verified
# loading and the SHA-256 of a file.
if(VARNELO_WINDOWS)
  target_sources(varnelo_update PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/unpack_archive.cpp
    ${CMAKE_SOURCE_DIR}/platform/sevenzip_library.cpp
    ${CMAKE_SOURCE_DIR}/platform/sha256_file.cpp)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/unpack_archive.cpp PROPERTIES
    COMPILE_DEFINITIONS "VARNELO_7Z_DLL_SHA256=\"${VARNELO_7Z_DLL_SHA256}\"")
  target_link_libraries(varnelo_update PUBLIC ole32 oleaut32)
endif()
