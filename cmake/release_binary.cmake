# The shipped program as a release binary: stripped, its symbols kept beside
# it, and optionally signed with the maker's Authenticode certificate.

# The maker's code-signing certificate (PKCS#12) and a file holding its
# password. Both set: the shipped VarneloSetup.exe is signed after linking.
# The password is read by osslsigncode from the file; it never appears on a
# command line, in the cache or in the build log.
set(VARNELO_SIGNING_PFX "" CACHE FILEPATH
    "Authenticode certificate and key (PKCS#12, .pfx) that signs VarneloSetup.exe; empty: unsigned")
set(VARNELO_SIGNING_PASSWORD_FILE "" CACHE FILEPATH
    "File holding the password of VARNELO_SIGNING_PFX (its first line)")

set(VARNELO_SIGN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/sign_exe.sh)

# varnelo_strip_exe(TARGET): after linking, moves the target's debug
# information and symbols into TARGET_FILE.debug beside it, strips the exe,
# and records the .debug file's name and CRC in the exe's .gnu_debuglink
# section, where gdb and addr2line look for it.
function(varnelo_strip_exe target)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy of the toolchain was not found; it strips ${target}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}>
            $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    COMMENT "Stripping $<TARGET_FILE_NAME:${target}>, symbols in $<TARGET_FILE_NAME:${target}>.debug"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES
               $<TARGET_FILE:${target}>.debug)
endfunction()

# varnelo_sign_exe(TARGET): signs the target after linking (after stripping,
# when both are asked for: any later change would break the signature) when
# VARNELO_SIGNING_PFX and VARNELO_SIGNING_PASSWORD_FILE are both set.
function(varnelo_sign_exe target)
  if(VARNELO_SIGNING_PFX STREQUAL "" AND VARNELO_SIGNING_PASSWORD_FILE STREQUAL "")
    return()
  endif()
  if(VARNELO_SIGNING_PFX STREQUAL "" OR VARNELO_SIGNING_PASSWORD_FILE STREQUAL "")
    message(FATAL_ERROR "Signing needs both VARNELO_SIGNING_PFX and VARNELO_SIGNING_PASSWORD_FILE "
                        "(or neither, for an unsigned build)")
  endif()
  foreach(_setting VARNELO_SIGNING_PFX VARNELO_SIGNING_PASSWORD_FILE)
    set(_file "${${_setting}}")
    if(NOT IS_ABSOLUTE "${_file}" OR NOT EXISTS "${_file}" OR IS_DIRECTORY "${_file}")
      message(FATAL_ERROR "${_setting}: \"${_file}\" is not the full path of an existing file")
    endif()
    # The certificate's key and its password never belong in the sources,
    # where a commit would publish them.
    file(REAL_PATH "${_file}" _real)
    file(REAL_PATH "${CMAKE_SOURCE_DIR}" _sources)
    file(REAL_PATH "${CMAKE_BINARY_DIR}" _binaries)
    cmake_path(IS_PREFIX _sources "${_real}" NORMALIZE _in_sources)
    cmake_path(IS_PREFIX _binaries "${_real}" NORMALIZE _in_binaries)
    if(_in_sources AND NOT _in_binaries)
      message(FATAL_ERROR "${_setting}: \"${_file}\" lies in the source tree; keep the signing "
                          "certificate and its password outside it")
    endif()
  endforeach()
  find_program(VARNELO_OSSLSIGNCODE osslsigncode)
  if(NOT VARNELO_OSSLSIGNCODE)
    message(FATAL_ERROR "Signing needs osslsigncode (Debian package osslsigncode)")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${VARNELO_SIGN_SCRIPT} ${VARNELO_OSSLSIGNCODE} ${VARNELO_SIGNING_PFX}
            ${VARNELO_SIGNING_PASSWORD_FILE} $<TARGET_FILE:${target}>
    COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
    VERBATIM)
endfunction()
