# The shipped program as a release binary: stripped, its symbols kept beside
# it.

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
