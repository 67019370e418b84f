# What both cross builds share: Debian's mingw-w64 for `tamo_mingw_triple` (posix thread model, for
# std::thread), run under Wine by the project's script.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${tamo_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tamo_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${tamo_mingw_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${tamo_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh")
