# tamo_zydis: Zydis's instruction decoder as a static library, compiled for the machine being built from
# Debian's source package that scripts/setup.sh unpacks for the machine (nothing of it is committed). Only
# the decoder's files: the formatter and the encoder stay out. Zycore's headers, all that the decoder
# needs of Zycore, come from libzycore-dev; they are reached through a folder of their own so that a
# cross build does not see the host's other headers.
set(TAMO_ZYDIS_SOURCE "/usr/local/src/tamowatch/zydis-4.0.0" CACHE PATH "Zydis's unpacked source")
set(TAMO_ZYCORE_HEADERS "/usr/include/Zycore" CACHE PATH "Zycore's headers (libzycore-dev)")
if(NOT EXISTS "${TAMO_ZYDIS_SOURCE}/src/Decoder.c")
    message(FATAL_ERROR "Zydis's source is not in ${TAMO_ZYDIS_SOURCE}: run scripts/setup.sh")
endif()
if(NOT EXISTS "${TAMO_ZYCORE_HEADERS}/Defines.h")
    message(FATAL_ERROR "Zycore's headers are not in ${TAMO_ZYCORE_HEADERS}: run scripts/setup.sh")
endif()

set(_tamo_zycore_include "${CMAKE_BINARY_DIR}/zycore-include")
file(MAKE_DIRECTORY "${_tamo_zycore_include}")
file(CREATE_LINK "${TAMO_ZYCORE_HEADERS}" "${_tamo_zycore_include}/Zycore" SYMBOLIC)

set(_tamo_zydis_files Decoder DecoderData SharedData Utils MetaInfo Mnemonic Register Segment Zydis)
list(TRANSFORM _tamo_zydis_files PREPEND "${TAMO_ZYDIS_SOURCE}/src/")
list(TRANSFORM _tamo_zydis_files APPEND ".c")
add_library(tamo_zydis STATIC ${_tamo_zydis_files})
target_include_directories(tamo_zydis SYSTEM PUBLIC "${TAMO_ZYDIS_SOURCE}/include" "${_tamo_zycore_include}")
target_include_directories(tamo_zydis PRIVATE "${TAMO_ZYDIS_SOURCE}/src")
target_compile_definitions(tamo_zydis PUBLIC ZYDIS_STATIC_BUILD ZYCORE_STATIC_BUILD ZYDIS_DISABLE_FORMATTER
                                             ZYDIS_DISABLE_ENCODER)
set_target_properties(tamo_zydis PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 11)
# Not our code: its warnings are not ours to fix.
target_compile_options(tamo_zydis PRIVATE -w)
