# The MessagePack reader of the file list: platform-free parsing and text
# conversion, and reading the list file on Windows.
target_sources(varnelo_update PRIVATE ${CMAKE_CURRENT_LIST_DIR}/qmsgpack.cpp)
if(VARNELO_WINDOWS)
  target_sources(varnelo_update PRIVATE ${CMAKE_CURRENT_LIST_DIR}/qmsgpack_file.cpp)
endif()
