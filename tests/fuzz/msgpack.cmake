# The MessagePack reader on arbitrary bytes: no crash, no undefined behaviour,
# and allocation while loading within a fixed multiple of the input's size.
varnelo_add_fuzzer(msgpack_fuzz
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/msgpack_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/update/qmsgpack.cpp
    ${CMAKE_SOURCE_DIR}/common/errors.cpp
    ${CMAKE_SOURCE_DIR}/common/utf8.cpp)
varnelo_target_defaults(msgpack_fuzz)
