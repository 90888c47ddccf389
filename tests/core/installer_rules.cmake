# The installer's rules that need no window.
varnelo_add_test(installer_rules_tests
  SOURCES installer_rules_test.cpp
  LIBRARIES varnelo_installer_rules)
