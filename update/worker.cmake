# The update worker (Windows only).
if(VARNELO_WINDOWS)
  target_sources(varnelo_update PRIVATE ${CMAKE_CURRENT_LIST_DIR}/untDownFileThread.cpp)
endif()
