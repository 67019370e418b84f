
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/tmp/w64/trial/core/src/EditControl.cpp" "core/CMakeFiles/tamo_core.dir/src/EditControl.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/EditControl.cpp.obj.d"
  "/tmp/w64/trial/core/src/EventRecord.cpp" "core/CMakeFiles/tamo_core.dir/src/EventRecord.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/EventRecord.cpp.obj.d"
  "/tmp/w64/trial/core/src/Journal.cpp" "core/CMakeFiles/tamo_core.dir/src/Journal.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/Journal.cpp.obj.d"
  "/tmp/w64/trial/core/src/JournalSettings.cpp" "core/CMakeFiles/tamo_core.dir/src/JournalSettings.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/JournalSettings.cpp.obj.d"
  "/tmp/w64/trial/core/src/Json.cpp" "core/CMakeFiles/tamo_core.dir/src/Json.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/Json.cpp.obj.d"
  "/tmp/w64/trial/core/src/LogText.cpp" "core/CMakeFiles/tamo_core.dir/src/LogText.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/LogText.cpp.obj.d"
  "/tmp/w64/trial/core/src/LogTextEditor.cpp" "core/CMakeFiles/tamo_core.dir/src/LogTextEditor.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/LogTextEditor.cpp.obj.d"
  "/tmp/w64/trial/core/src/LogTextLayout.cpp" "core/CMakeFiles/tamo_core.dir/src/LogTextLayout.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/LogTextLayout.cpp.obj.d"
  "/tmp/w64/trial/core/src/MemoryHive.cpp" "core/CMakeFiles/tamo_core.dir/src/MemoryHive.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/MemoryHive.cpp.obj.d"
  "/tmp/w64/trial/core/src/Notification.cpp" "core/CMakeFiles/tamo_core.dir/src/Notification.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/Notification.cpp.obj.d"
  "/tmp/w64/trial/core/src/NtNames.cpp" "core/CMakeFiles/tamo_core.dir/src/NtNames.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/NtNames.cpp.obj.d"
  "/tmp/w64/trial/core/src/ProbeAccess.cpp" "core/CMakeFiles/tamo_core.dir/src/ProbeAccess.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/ProbeAccess.cpp.obj.d"
  "/tmp/w64/trial/core/src/ProbeCommandLine.cpp" "core/CMakeFiles/tamo_core.dir/src/ProbeCommandLine.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/ProbeCommandLine.cpp.obj.d"
  "/tmp/w64/trial/core/src/ProbeHook.cpp" "core/CMakeFiles/tamo_core.dir/src/ProbeHook.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/ProbeHook.cpp.obj.d"
  "/tmp/w64/trial/core/src/ProbeHookX64.cpp" "core/CMakeFiles/tamo_core.dir/src/ProbeHookX64.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/ProbeHookX64.cpp.obj.d"
  "/tmp/w64/trial/core/src/ProbeMachine.cpp" "core/CMakeFiles/tamo_core.dir/src/ProbeMachine.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/ProbeMachine.cpp.obj.d"
  "/tmp/w64/trial/core/src/ProbeText.cpp" "core/CMakeFiles/tamo_core.dir/src/ProbeText.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/ProbeText.cpp.obj.d"
  "/tmp/w64/trial/core/src/Registry.cpp" "core/CMakeFiles/tamo_core.dir/src/Registry.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/Registry.cpp.obj.d"
  "/tmp/w64/trial/core/src/Syslog.cpp" "core/CMakeFiles/tamo_core.dir/src/Syslog.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/Syslog.cpp.obj.d"
  "/tmp/w64/trial/core/src/TextFormat.cpp" "core/CMakeFiles/tamo_core.dir/src/TextFormat.cpp.obj" "gcc" "core/CMakeFiles/tamo_core.dir/src/TextFormat.cpp.obj.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
