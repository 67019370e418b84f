# Cross build for 32-bit Windows: the program, TAMO1.DLL, the tools and the tests.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(tamo_mingw_triple i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
