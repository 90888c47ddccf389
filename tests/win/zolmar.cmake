# The sample product under Wine: registration through the system's regsvr32,
# the COM server's entry points, the version resources and the program window.
varnelo_add_test(zolmar_test
  SOURCES zolmar_test.cpp
  LIBRARIES varnelo_test_files ole32 version)
target_include_directories(zolmar_test PRIVATE ${CMAKE_BINARY_DIR}/generated/zolmar)
add_dependencies(zolmar_test zolmar_app zolmar_component)
