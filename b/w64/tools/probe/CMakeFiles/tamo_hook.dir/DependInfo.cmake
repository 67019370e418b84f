
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/tmp/w64/trial/tools/probe/HookEngine.cpp" "tools/probe/CMakeFiles/tamo_hook.dir/HookEngine.cpp.obj" "gcc" "tools/probe/CMakeFiles/tamo_hook.dir/HookEngine.cpp.obj.d"
  "/tmp/w64/trial/tools/probe/HookEngineX64.cpp" "tools/probe/CMakeFiles/tamo_hook.dir/HookEngineX64.cpp.obj" "gcc" "tools/probe/CMakeFiles/tamo_hook.dir/HookEngineX64.cpp.obj.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/tmp/w64/trial/b/w64/core/CMakeFiles/tamo_core.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
