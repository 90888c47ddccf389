# VarneloSetup.exe driven as a person would, against nginx on loopback.
set(VARNELO_E2E_PORT 18479 CACHE STRING "Loopback port of the end-to-end tests' repository server")
varnelo_add_setup_exe(VarneloSetupE2E ${CMAKE_BINARY_DIR}/installer/e2e "127.0.0.1:${VARNELO_E2E_PORT}")

add_test(NAME e2e_world_start
         COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/e2e_fixture.sh start ${CMAKE_BINARY_DIR}
                 ${VARNELO_E2E_PORT} ${VARNELO_SEVENZIP_DIR}/win/x64/7z.dll)
add_test(NAME e2e_world_stop
         COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/e2e_fixture.sh stop ${CMAKE_BINARY_DIR})
set_tests_properties(e2e_world_start PROPERTIES FIXTURES_SETUP e2e_world)
set_tests_properties(e2e_world_stop PROPERTIES FIXTURES_CLEANUP e2e_world)

# The UI driver: drives a program's windows from another process.
add_library(varnelo_ui_driver STATIC ${CMAKE_SOURCE_DIR}/tests/e2e/ui_driver.cpp)
target_include_directories(varnelo_ui_driver PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(varnelo_ui_driver PUBLIC varnelo_platform ole32 shell32 uuid windowscodecs
                      comctl32)
varnelo_target_defaults(varnelo_ui_driver)

varnelo_add_test(win_e2e_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/e2e/installer_e2e_test.cpp
  LIBRARIES varnelo_ui_driver varnelo_test_files)
set_tests_properties(win_e2e_tests PROPERTIES FIXTURES_REQUIRED e2e_world RUN_SERIAL TRUE)
add_dependencies(win_e2e_tests VarneloSetupE2E zolmar_app zolmar_component)

# The same driver as a program, for the demo.
add_executable(varnelo-ui-driver ${CMAKE_SOURCE_DIR}/tests/e2e/ui_driver_main.cpp)
target_link_libraries(varnelo-ui-driver PRIVATE varnelo_ui_driver)
target_link_options(varnelo-ui-driver PRIVATE -municode)
varnelo_target_defaults(varnelo-ui-driver)
