# The sample product that installations place: Zolmar.exe and its in-process
# COM component (zolmar32.dll from the i686 build, zolmar64.dll from the
# x86-64 build), all in ${CMAKE_BINARY_DIR}/product/.
if(VARNELO_WINDOWS)
  set(ZOLMAR_VERSION "1.0.0" CACHE STRING
      "Version of the sample product Zolmar (up to four numbers, e.g. 1.0.0)")
  if(NOT ZOLMAR_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "ZOLMAR_VERSION \"${ZOLMAR_VERSION}\" is not 1 to 4 numbers separated by dots")
  endif()
  # The version resource wants exactly four 16-bit numbers.
  string(REPLACE "." ";" _zolmar_numbers "${ZOLMAR_VERSION}")
  foreach(_number IN LISTS _zolmar_numbers)
    if(_number GREATER 65535)
      message(FATAL_ERROR "ZOLMAR_VERSION \"${ZOLMAR_VERSION}\": ${_number} is above 65535")
    endif()
  endforeach()
  list(LENGTH _zolmar_numbers _count)
  while(_count LESS 4)
    list(APPEND _zolmar_numbers 0)
    math(EXPR _count "${_count} + 1")
  endwhile()
  list(JOIN _zolmar_numbers "," ZOLMAR_VERSION_NUMBERS)

  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ZOLMAR_DLL_NAME zolmar64)
  else()
    set(ZOLMAR_DLL_NAME zolmar32)
  endif()
  set(_zolmar_generated ${CMAKE_BINARY_DIR}/generated/zolmar)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/zolmar/zolmar_version.h.in
                 ${_zolmar_generated}/zolmar_version.h @ONLY)

  enable_language(RC)
  set(_zolmar_product_dir ${CMAKE_BINARY_DIR}/product)

  # Version resources, one object library each: the resource compiler takes
  # none of the C++ warning options that the code targets carry.
  foreach(_part IN ITEMS app component)
    add_library(zolmar_${_part}_resources OBJECT ${CMAKE_CURRENT_LIST_DIR}/zolmar/zolmar_${_part}.rc)
    target_include_directories(zolmar_${_part}_resources PRIVATE
                               ${CMAKE_CURRENT_LIST_DIR}/zolmar ${_zolmar_generated})
  endforeach()

  add_executable(zolmar_app WIN32 ${CMAKE_CURRENT_LIST_DIR}/zolmar/zolmar_app.cpp)
  target_link_libraries(zolmar_app PRIVATE zolmar_app_resources)
  target_include_directories(zolmar_app PRIVATE ${CMAKE_SOURCE_DIR} ${_zolmar_generated})
  target_link_options(zolmar_app PRIVATE -municode -static -s)
  set_target_properties(zolmar_app PROPERTIES
    OUTPUT_NAME Zolmar
    RUNTIME_OUTPUT_DIRECTORY ${_zolmar_product_dir})
  varnelo_target_defaults(zolmar_app)

  add_library(zolmar_component SHARED
              ${CMAKE_CURRENT_LIST_DIR}/zolmar/zolmar_component.cpp
              ${CMAKE_CURRENT_LIST_DIR}/zolmar/zolmar_component.def)
  target_link_libraries(zolmar_component PRIVATE zolmar_component_resources ole32)
  target_include_directories(zolmar_component PRIVATE ${CMAKE_SOURCE_DIR} ${_zolmar_generated})
  target_link_options(zolmar_component PRIVATE -static -s)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # i686 __stdcall names carry "@<bytes>"; the .def file names the plain
    # entry points, and the linker binds them to the decorated ones.
    target_link_options(zolmar_component PRIVATE -Wl,--enable-stdcall-fixup)
  endif()
  # The import library stays out of the product folder.
  set_target_properties(zolmar_component PROPERTIES
    OUTPUT_NAME ${ZOLMAR_DLL_NAME}
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${_zolmar_product_dir}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/zolmar)
  varnelo_target_defaults(zolmar_component)
endif()
