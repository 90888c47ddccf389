# The HTTP client and the fetch. Message building and parsing need no Windows
# call and are built by every preset; the socket side only for Windows.
target_sources(varnelo_update PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_cookies.cpp
)
if(VARNELO_WINDOWS)
  target_sources(varnelo_update PRIVATE
    ${CMAKE_SOURCE_DIR}/platform/socket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/download_file.cpp
  )
  target_link_libraries(varnelo_update PUBLIC ws2_32)
endif()
