file(REMOVE_RECURSE
  "CMakeFiles/tamo_client.dir/src/BrokerClient.cpp.obj"
  "CMakeFiles/tamo_client.dir/src/BrokerClient.cpp.obj.d"
  "CMakeFiles/tamo_client.dir/src/BrokerPipeName.cpp.obj"
  "CMakeFiles/tamo_client.dir/src/BrokerPipeName.cpp.obj.d"
  "CMakeFiles/tamo_client.dir/src/BrokerProtocol.cpp.obj"
  "CMakeFiles/tamo_client.dir/src/BrokerProtocol.cpp.obj.d"
  "CMakeFiles/tamo_client.dir/src/EventRing.cpp.obj"
  "CMakeFiles/tamo_client.dir/src/EventRing.cpp.obj.d"
  "CMakeFiles/tamo_client.dir/src/EventStream.cpp.obj"
  "CMakeFiles/tamo_client.dir/src/EventStream.cpp.obj.d"
  "libtamo_client.a"
  "libtamo_client.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tamo_client.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
