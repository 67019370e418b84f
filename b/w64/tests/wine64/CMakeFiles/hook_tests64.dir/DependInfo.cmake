
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/tmp/w64/trial/tests/wine/probe/HookEngineX64Test.cpp" "tests/wine64/CMakeFiles/hook_tests64.dir/__/wine/probe/HookEngineX64Test.cpp.obj" "gcc" "tests/wine64/CMakeFiles/hook_tests64.dir/__/wine/probe/HookEngineX64Test.cpp.obj.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/tmp/w64/trial/b/w64/tools/probe/CMakeFiles/tamo_hook.dir/DependInfo.cmake"
  "/tmp/w64/trial/b/w64/core/CMakeFiles/tamo_core.dir/DependInfo.cmake"
  "/tmp/w64/trial/b/w64/googletest/googletest/CMakeFiles/gtest_main.dir/DependInfo.cmake"
  "/tmp/w64/trial/b/w64/googletest/googletest/CMakeFiles/gtest.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
