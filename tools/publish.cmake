# varnelo-publish: the maker's tool that writes a product into a repository
# folder as the installer fetches it. Runs on the maker's Linux machine.

# The parts without system calls, also unit-tested under Wine.
if(NOT VARNELO_WINDOWS OR VARNELO_BUILD_TESTS)
  add_library(varnelo_publish_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/publish/msgpack_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/publish/file_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/publish/product_paths.cpp
    ${CMAKE_CURRENT_LIST_DIR}/publish/publish_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/publish/options.cpp
  )
  # The signed list's framing is the installer's own (update/signed_list.h).
  target_link_libraries(varnelo_publish_core PUBLIC varnelo_update varnelo_common)
  target_include_directories(varnelo_publish_core PUBLIC ${CMAKE_SOURCE_DIR})
  varnelo_target_defaults(varnelo_publish_core)
endif()

if(NOT VARNELO_WINDOWS)
  find_package(Threads REQUIRED)
  # Signing the list: libcrypto of Debian's libssl-dev.
  find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
  add_executable(varnelo-publish
    ${CMAKE_CURRENT_LIST_DIR}/publish/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/publish/publisher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/publish/posix_io.cpp
    ${CMAKE_CURRENT_LIST_DIR}/publish/seven_zip.cpp
    ${CMAKE_CURRENT_LIST_DIR}/publish/signing_key.cpp
  )
  target_link_libraries(varnelo-publish PRIVATE varnelo_publish_core varnelo_common
                        OpenSSL::Crypto Threads::Threads)
  varnelo_target_defaults(varnelo-publish)
endif()

if(NOT VARNELO_WINDOWS AND VARNELO_BUILD_TESTS)
  # Debian's python3-msgpack belongs to the system's interpreter, which may
  # not be the first python3 on PATH.
  find_program(VARNELO_SYSTEM_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT VARNELO_SYSTEM_PYTHON3)
    find_program(VARNELO_SYSTEM_PYTHON3 NAMES python3 REQUIRED)
  endif()
  # This folder is read before the top level enables testing.
  enable_testing()
  add_test(NAME publish_tool
           COMMAND ${VARNELO_SYSTEM_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/publish/publish_test.py
                   --tool $<TARGET_FILE:varnelo-publish>
                   --work ${CMAKE_BINARY_DIR}/publish-test)
  set_tests_properties(publish_tool PROPERTIES TIMEOUT 600)
endif()
