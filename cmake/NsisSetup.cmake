# tamo_nsis_setup(OUTPUT setup.exe STAGE folder FILES names... DEPENDS targets... [PREPARE commands...] [X64])
# Packs the files named in FILES, found in STAGE, into a per-user setup made with makensis from
# packaging/TamoWatch.nsi.in, with its Uninstall.exe from packaging/UninstallLauncher.nsi.in. PREPARE
# is run first, as a COMMAND list (it fills STAGE). X64 makes the x86-64 test build of the same scripts.
function(tamo_nsis_setup)
    cmake_parse_arguments(NS "X64" "OUTPUT;STAGE" "FILES;DEPENDS;PREPARE" ${ARGN})
    set(TAMO_NSIS_FILES "")
    set(TAMO_NSIS_EACH "")
    foreach(file IN LISTS NS_FILES)
        string(APPEND TAMO_NSIS_FILES "    File \"${NS_STAGE}/${file}\"\n")
        string(APPEND TAMO_NSIS_EACH "    !insertmacro \${ACTION} \"${file}\"\n")
    endforeach()
    set(TAMO_UNINSTALLER_NAME TamoWatch-uninstaller.exe)
    get_filename_component(name ${NS_OUTPUT} NAME_WE)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name})
    configure_file(${PROJECT_SOURCE_DIR}/packaging/TamoWatch.nsi.in ${work}/TamoWatch.nsi @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/UninstallLauncher.nsi.in ${work}/UninstallLauncher.nsi @ONLY)
    set(defines -DSTAGE=${NS_STAGE} -DUNINSTALLER=${TAMO_UNINSTALLER_NAME})
    if(NS_X64)
        list(APPEND defines -DTARGET_X64)
    endif()
    set(launcher ${work}/Uninstall.exe)
    add_custom_command(OUTPUT ${NS_OUTPUT}
        ${NS_PREPARE}
        COMMAND ${MAKENSIS} -V2 -NOCD ${defines} -DOUTFILE=${launcher} ${work}/UninstallLauncher.nsi
        COMMAND ${MAKENSIS} -V2 -NOCD ${defines} -DLAUNCHER=${launcher} -DOUTFILE=${NS_OUTPUT} ${work}/TamoWatch.nsi
        DEPENDS ${NS_DEPENDS} ${work}/TamoWatch.nsi ${work}/UninstallLauncher.nsi
        COMMENT "Packing ${NS_OUTPUT}"
        VERBATIM)
endfunction()
