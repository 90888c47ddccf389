# The window and shell integration under Wine (needs the Xvfb display that
# scripts/wine-env provides).
varnelo_add_test(win_installer_tests
  SOURCES installer_test.cpp
  LIBRARIES varnelo_installer varnelo_ui_driver varnelo_test_files)
