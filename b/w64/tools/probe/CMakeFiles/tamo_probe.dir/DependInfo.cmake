
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/tmp/w64/trial/tools/probe/ComHooks.cpp" "tools/probe/CMakeFiles/tamo_probe.dir/ComHooks.cpp.obj" "gcc" "tools/probe/CMakeFiles/tamo_probe.dir/ComHooks.cpp.obj.d"
  "/tmp/w64/trial/tools/probe/FileHooks.cpp" "tools/probe/CMakeFiles/tamo_probe.dir/FileHooks.cpp.obj" "gcc" "tools/probe/CMakeFiles/tamo_probe.dir/FileHooks.cpp.obj.d"
  "/tmp/w64/trial/tools/probe/NtNamesTable.cpp" "tools/probe/CMakeFiles/tamo_probe.dir/NtNamesTable.cpp.obj" "gcc" "tools/probe/CMakeFiles/tamo_probe.dir/NtNamesTable.cpp.obj.d"
  "/tmp/w64/trial/tools/probe/Probe.cpp" "tools/probe/CMakeFiles/tamo_probe.dir/Probe.cpp.obj" "gcc" "tools/probe/CMakeFiles/tamo_probe.dir/Probe.cpp.obj.d"
  "/tmp/w64/trial/tools/probe/ProbeCall.cpp" "tools/probe/CMakeFiles/tamo_probe.dir/ProbeCall.cpp.obj" "gcc" "tools/probe/CMakeFiles/tamo_probe.dir/ProbeCall.cpp.obj.d"
  "/tmp/w64/trial/tools/probe/ProcessHooks.cpp" "tools/probe/CMakeFiles/tamo_probe.dir/ProcessHooks.cpp.obj" "gcc" "tools/probe/CMakeFiles/tamo_probe.dir/ProcessHooks.cpp.obj.d"
  "/tmp/w64/trial/tools/probe/RegistryHooks.cpp" "tools/probe/CMakeFiles/tamo_probe.dir/RegistryHooks.cpp.obj" "gcc" "tools/probe/CMakeFiles/tamo_probe.dir/RegistryHooks.cpp.obj.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/tmp/w64/trial/b/w64/tools/probe/CMakeFiles/tamo_hook.dir/DependInfo.cmake"
  "/tmp/w64/trial/b/w64/tools/probe/CMakeFiles/tamo_inject.dir/DependInfo.cmake"
  "/tmp/w64/trial/b/w64/tamo1/client/CMakeFiles/tamo_client.dir/DependInfo.cmake"
  "/tmp/w64/trial/b/w64/core/CMakeFiles/tamo_core.dir/DependInfo.cmake"
  "/tmp/w64/trial/b/w64/base/CMakeFiles/tamo_base.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
