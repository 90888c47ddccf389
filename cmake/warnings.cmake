# The standard warning set for every target of ours, as errors.
set(VARNELO_CXX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wformat=2 -Werror)
# GCC 12 at -O2 and above sees overlapping copies of 2^31 or 2^63 bytes in
# ordinary std::string concatenations ("x" + std::string) that cannot happen
# (a false -Wrestrict, GCC bug 105329); clang's builds check the same code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VARNELO_CXX_WARNINGS -Wno-restrict)
endif()
set(VARNELO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)

function(varnelo_target_defaults target)
  # C and C++ only: the resource compiler of Windows targets takes none of these.
  target_compile_options(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX,C>:${VARNELO_CXX_WARNINGS}>")
  target_compile_features(${target} PUBLIC cxx_std_20)
  if(WIN32)
    # Line tables and function names (-g1): the shipped program is stripped
    # of them after linking and they are kept in VarneloSetup.exe.debug, which
    # turns the addresses of a crash report into functions and lines.
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX,C>:-g1>")
    # UTF-16 Windows API; Windows 7 is the oldest system the program supports.
    target_compile_definitions(${target} PUBLIC UNICODE _UNICODE NOMINMAX
                               _WIN32_WINNT=0x0601 WINVER=0x0601)
  endif()
  if(VARNELO_SANITIZE)
    target_compile_options(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX,C>:${VARNELO_SANITIZER_FLAGS}>")
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
