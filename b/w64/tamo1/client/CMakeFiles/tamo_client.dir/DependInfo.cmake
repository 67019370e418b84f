
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/tmp/w64/trial/tamo1/client/src/BrokerClient.cpp" "tamo1/client/CMakeFiles/tamo_client.dir/src/BrokerClient.cpp.obj" "gcc" "tamo1/client/CMakeFiles/tamo_client.dir/src/BrokerClient.cpp.obj.d"
  "/tmp/w64/trial/tamo1/client/src/BrokerPipeName.cpp" "tamo1/client/CMakeFiles/tamo_client.dir/src/BrokerPipeName.cpp.obj" "gcc" "tamo1/client/CMakeFiles/tamo_client.dir/src/BrokerPipeName.cpp.obj.d"
  "/tmp/w64/trial/tamo1/client/src/BrokerProtocol.cpp" "tamo1/client/CMakeFiles/tamo_client.dir/src/BrokerProtocol.cpp.obj" "gcc" "tamo1/client/CMakeFiles/tamo_client.dir/src/BrokerProtocol.cpp.obj.d"
  "/tmp/w64/trial/tamo1/client/src/EventRing.cpp" "tamo1/client/CMakeFiles/tamo_client.dir/src/EventRing.cpp.obj" "gcc" "tamo1/client/CMakeFiles/tamo_client.dir/src/EventRing.cpp.obj.d"
  "/tmp/w64/trial/tamo1/client/src/EventStream.cpp" "tamo1/client/CMakeFiles/tamo_client.dir/src/EventStream.cpp.obj" "gcc" "tamo1/client/CMakeFiles/tamo_client.dir/src/EventStream.cpp.obj.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/tmp/w64/trial/b/w64/base/CMakeFiles/tamo_base.dir/DependInfo.cmake"
  "/tmp/w64/trial/b/w64/core/CMakeFiles/tamo_core.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
