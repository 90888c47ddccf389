# Signatures through the cryptography API under Wine, and the shipped
# program's imports: bcrypt.dll must be loaded at run time from the system
# folder, never imported (a copy planted beside the program would be taken).
varnelo_add_test(win_signature_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ecdsa_p256_test.cpp
  LIBRARIES varnelo_update varnelo_platform)

add_test(NAME setup_exe_imports COMMAND ${CMAKE_OBJDUMP} -p $<TARGET_FILE:VarneloSetup>)
set_tests_properties(setup_exe_imports PROPERTIES
  PASS_REGULAR_EXPRESSION "DLL Name: KERNEL32\\.dll"
  FAIL_REGULAR_EXPRESSION "DLL Name: [Bb][Cc][Rr][Yy][Pp][Tt]\\.[Dd][Ll][Ll]")
