
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/tmp/w64/trial/base/src/ErrorText.cpp" "base/CMakeFiles/tamo_base.dir/src/ErrorText.cpp.obj" "gcc" "base/CMakeFiles/tamo_base.dir/src/ErrorText.cpp.obj.d"
  "/tmp/w64/trial/base/src/OverlappedIo.cpp" "base/CMakeFiles/tamo_base.dir/src/OverlappedIo.cpp.obj" "gcc" "base/CMakeFiles/tamo_base.dir/src/OverlappedIo.cpp.obj.d"
  "/tmp/w64/trial/base/src/Security.cpp" "base/CMakeFiles/tamo_base.dir/src/Security.cpp.obj" "gcc" "base/CMakeFiles/tamo_base.dir/src/Security.cpp.obj.d"
  "/tmp/w64/trial/base/src/WindowBinding.cpp" "base/CMakeFiles/tamo_base.dir/src/WindowBinding.cpp.obj" "gcc" "base/CMakeFiles/tamo_base.dir/src/WindowBinding.cpp.obj.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
