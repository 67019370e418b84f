# tamo_ship(<target> FILE <file name> DESCRIPTION <text>)
# Marks a target as part of the product: a version resource stamped with the one version of the
# project (product name, file description, version, copyright), and an install rule that puts the file
# at the top of the package. The packaging at the end of the top-level list reads the shipped files
# from the global property TAMO_SHIPPED_FILES.
set(TAMO_PRODUCT_NAME "TamoWatch")
set(TAMO_COPYRIGHT "Copyright (C) 2026 the TamoWatch developers")
set(TAMO_COMPANY "TamoWatch")
set(_tamo_ship_dir ${CMAKE_CURRENT_LIST_DIR})

function(tamo_ship target)
    cmake_parse_arguments(SHIP "" "FILE;DESCRIPTION" "" ${ARGN})
    if(NOT SHIP_FILE OR NOT SHIP_DESCRIPTION)
        message(FATAL_ERROR "tamo_ship(${target}): FILE and DESCRIPTION are required")
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(TAMO_FILE_TYPE "VFT_APP")
    else()
        set(TAMO_FILE_TYPE "VFT_DLL")
    endif()
    set(TAMO_FILE_NAME ${SHIP_FILE})
    set(TAMO_FILE_DESCRIPTION ${SHIP_DESCRIPTION})
    set(TAMO_INTERNAL_NAME ${target})
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
    configure_file(${_tamo_ship_dir}/Version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    if(TAMO_X64)
        # The 32-bit build packs these files as they are, so they leave their build stripped.
        target_link_options(${target} PRIVATE -s)
    endif()
    # On Windows a DLL is a runtime file; import libraries are not shipped.
    install(TARGETS ${target} RUNTIME DESTINATION . COMPONENT product)
    set_property(GLOBAL APPEND PROPERTY TAMO_SHIPPED_FILES ${SHIP_FILE})
    set_property(GLOBAL APPEND PROPERTY TAMO_SHIPPED_TARGETS ${target})
endfunction()

# The names of the archive and the installer, in the build folder.
set(TAMO_PACKAGE_NAME "TamoWatch-${PROJECT_VERSION}-win32")
set(TAMO_SETUP_NAME "TamoWatch-${PROJECT_VERSION}-setup.exe")
