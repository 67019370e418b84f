# Cross build for 64-bit Windows: only the probe, tamorun64 and their test programs, for the 64-bit
# programs that are watched.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(tamo_mingw_triple x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
