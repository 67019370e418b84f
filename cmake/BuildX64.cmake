# cmake -DSOURCE=<source> -DBUILD=<x86-64 build folder> -DTOOLCHAIN=<toolchain file> -P BuildX64.cmake
# Builds the x86-64 product files (the probe and tamorun64) in BUILD, configuring it on first use. Run
# by the 32-bit build, so that its package holds both machines' files whatever was built before.
foreach(var SOURCE BUILD TOOLCHAIN)
    if(NOT ${var})
        message(FATAL_ERROR "BuildX64.cmake: ${var} is required")
    endif()
endforeach()
# The outer build's make flags would tie this one to a job server it cannot reach.
unset(ENV{MAKEFLAGS})
unset(ENV{MFLAGS})
unset(ENV{MAKELEVEL})
if(NOT EXISTS ${BUILD}/CMakeCache.txt)
    message(STATUS "Configuring the x86-64 build in ${BUILD}")
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -DCMAKE_BUILD_TYPE=Release
                            -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
                    OUTPUT_QUIET RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "configuring the x86-64 build in ${BUILD} failed")
    endif()
endif()
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --parallel ${jobs} --target tamo_probe tamorun
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "building the x86-64 product files in ${BUILD} failed")
endif()
