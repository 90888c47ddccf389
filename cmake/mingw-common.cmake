# Shared part of the two MinGW-w64 toolchains (posix thread model, so that
# std::thread works).
set(CMAKE_C_COMPILER ${VARNELO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNELO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VARNELO_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VARNELO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# One exe that needs only Windows system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Tests run under Wine through this wrapper (prefix, zh_CN locale, display).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-env)
