# The standard warning set for every target of ours, as errors.
function(varnelo_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                         -Wnon-virtual-dtor -Wcast-align -Wformat=2 -Werror)
  target_compile_features(${target} PUBLIC cxx_std_20)
  if(WIN32)
    # UTF-16 Windows API; Windows 7 is the oldest system the program supports.
    target_compile_definitions(${target} PUBLIC UNICODE _UNICODE NOMINMAX
                               _WIN32_WINNT=0x0601 WINVER=0x0601)
  endif()
  if(VARNELO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                           -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
