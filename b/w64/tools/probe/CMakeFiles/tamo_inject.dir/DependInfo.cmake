
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/tmp/w64/trial/tools/probe/Injector.cpp" "tools/probe/CMakeFiles/tamo_inject.dir/Injector.cpp.obj" "gcc" "tools/probe/CMakeFiles/tamo_inject.dir/Injector.cpp.obj.d"
  "/tmp/w64/trial/tools/probe/WatchProcess.cpp" "tools/probe/CMakeFiles/tamo_inject.dir/WatchProcess.cpp.obj" "gcc" "tools/probe/CMakeFiles/tamo_inject.dir/WatchProcess.cpp.obj.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/tmp/w64/trial/b/w64/tamo1/client/CMakeFiles/tamo_client.dir/DependInfo.cmake"
  "/tmp/w64/trial/b/w64/base/CMakeFiles/tamo_base.dir/DependInfo.cmake"
  "/tmp/w64/trial/b/w64/core/CMakeFiles/tamo_core.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
