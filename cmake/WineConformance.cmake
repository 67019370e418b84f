# tamo_wine_conformance(<dll> FILES <files...> IMPORTS <modules...> [RESOURCES <.rc>] [IDLS <.idl>]): Wine's
# own conformance tests of <dll>, as Wine builds them, for the machine being built: the named files of
# dlls/<dll>/tests of the Wine source package that scripts/setup.sh unpacks (nothing of it is
# committed), a generated test list, Wine's include/wine/test.h, and Wine's SDK headers, import
# libraries and uuid values (libwine-dev), and headers made from the DLL's own .idl by widl
# (wine64-tools). The program is bin/conformance/<dll>_test.exe
# (<dll>_test64.exe for x86-64); tests/conformance/conformance.py runs it plain and watched. A machine
# whose Wine libraries are not installed gets none.
set(TAMO_WINE_SOURCE "/usr/local/src/tamowatch/wine-8.0" CACHE PATH "Wine's unpacked source")
set(TAMO_WINE_HEADERS "/usr/include/wine/wine" CACHE PATH "Wine's SDK headers (libwine-dev)")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(TAMO_WINE_LIBS "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows" CACHE PATH "Wine's PE import libraries")
    set(_tamo_wine_entry mainCRTStartup)
    set(_tamo_wine_suffix 64)  # beside the 32-bit ones, as the 64-bit programs are
else()
    set(TAMO_WINE_LIBS "/usr/lib/i386-linux-gnu/wine/i386-windows" CACHE PATH "Wine's PE import libraries")
    set(_tamo_wine_entry _mainCRTStartup)
    set(_tamo_wine_suffix "")
endif()

function(tamo_wine_conformance dll)
    cmake_parse_arguments(WC "" "" "FILES;IMPORTS;RESOURCES;IDLS" ${ARGN})
    find_program(TAMO_WIDL widl)
    if(WC_IDLS AND NOT TAMO_WIDL)
        return()
    endif()
    if(NOT EXISTS "${TAMO_WINE_SOURCE}/include/wine/test.h" OR NOT EXISTS "${TAMO_WINE_HEADERS}/windows/windows.h"
       OR NOT EXISTS "${TAMO_WINE_LIBS}/libwinecrt0.a")
        return()
    endif()
    set(list "${CMAKE_CURRENT_BINARY_DIR}/conformance/${dll}_testlist.c")
    set(text "/* Generated from the test files named in the build. */\n#define WIN32_LEAN_AND_MEAN\n#include <windows.h>\n#define STANDALONE\n#include \"wine/test.h\"\n\n")
    set(entries "")
    set(sources "")
    foreach(file IN LISTS WC_FILES)
        get_filename_component(name ${file} NAME_WE)
        string(APPEND text "extern void func_${name}(void);\n")
        string(APPEND entries "    { \"${name}\", func_${name} },\n")
        list(APPEND sources "${TAMO_WINE_SOURCE}/dlls/${dll}/tests/${file}")
    endforeach()
    # The headers that the tests take from the DLL's own interface definitions, made by Wine's widl.
    set(generated "${CMAKE_CURRENT_BINARY_DIR}/conformance/${dll}")
    foreach(idl IN LISTS WC_IDLS)
        get_filename_component(name ${idl} NAME_WE)
        add_custom_command(OUTPUT ${generated}/${name}.h
                           COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
                           COMMAND ${TAMO_WIDL} -h -o ${generated}/${name}.h -I ${TAMO_WINE_HEADERS}/windows
                                   ${TAMO_WINE_SOURCE}/dlls/${dll}/${idl}
                           DEPENDS ${TAMO_WINE_SOURCE}/dlls/${dll}/${idl} VERBATIM)
        list(APPEND sources ${generated}/${name}.h)
    endforeach()
    foreach(file IN LISTS WC_RESOURCES)
        list(APPEND sources "${TAMO_WINE_SOURCE}/dlls/${dll}/tests/${file}")
    endforeach()
    string(APPEND text "\nconst struct test winetest_testlist[] =\n{\n${entries}    { 0, 0 }\n};\n")
    file(GENERATE OUTPUT ${list} CONTENT "${text}")
    set(target ${dll}_conformance)
    add_executable(${target} ${sources} ${list})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${dll}_test${_tamo_wine_suffix} LINKER_LANGUAGE C
                                               RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/conformance)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include OUTPUT_VARIABLE gcc_include
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    # Wine's code as Wine compiles it: its own headers and C runtime, warnings its own business.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C>:-nostdinc -isystem ${gcc_include} -w -O1
                                             -fno-strict-aliasing -Wno-error>)
    target_include_directories(${target} BEFORE PRIVATE ${generated} ${TAMO_WINE_HEADERS}/windows
                                                        ${TAMO_WINE_HEADERS}/msvcrt ${TAMO_WINE_SOURCE}/include)
    target_compile_definitions(${target} PRIVATE __WINESRC__ _UCRT)
    set(libs ${TAMO_WINE_LIBS}/libwinecrt0.a ${TAMO_WINE_LIBS}/libucrtbase.a)
    foreach(module IN LISTS WC_IMPORTS ITEMS kernel32 ntdll)
        list(APPEND libs ${TAMO_WINE_LIBS}/lib${module}.a)
    endforeach()
    target_link_options(${target} PRIVATE -nostdlib -nostartfiles -Wl,--entry,${_tamo_wine_entry}
                                          -Wl,--subsystem,console)
    target_link_libraries(${target} PRIVATE ${libs} gcc)
    set_property(GLOBAL APPEND PROPERTY TAMO_WINE_CONFORMANCE ${target})
endfunction()
