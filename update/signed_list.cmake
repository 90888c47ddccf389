# The signed file list's framing, Base64 and the compiled-in maker's key:
# platform-free, built by every preset.
target_sources(varnelo_update PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/signed_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_key_setting.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/list_key_setting.cpp PROPERTIES
  COMPILE_DEFINITIONS "VARNELO_LIST_PUBLIC_KEY=\"${VARNELO_LIST_PUBLIC_KEY}\"")
