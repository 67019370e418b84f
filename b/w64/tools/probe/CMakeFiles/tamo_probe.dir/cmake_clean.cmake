file(REMOVE_RECURSE
  "../../bin/TamoProbe64.dll"
  "../../bin/TamoProbe64.pdb"
  "CMakeFiles/tamo_probe.dir/ComHooks.cpp.obj"
  "CMakeFiles/tamo_probe.dir/ComHooks.cpp.obj.d"
  "CMakeFiles/tamo_probe.dir/FileHooks.cpp.obj"
  "CMakeFiles/tamo_probe.dir/FileHooks.cpp.obj.d"
  "CMakeFiles/tamo_probe.dir/NtNamesTable.cpp.obj"
  "CMakeFiles/tamo_probe.dir/NtNamesTable.cpp.obj.d"
  "CMakeFiles/tamo_probe.dir/Probe.cpp.obj"
  "CMakeFiles/tamo_probe.dir/Probe.cpp.obj.d"
  "CMakeFiles/tamo_probe.dir/ProbeCall.cpp.obj"
  "CMakeFiles/tamo_probe.dir/ProbeCall.cpp.obj.d"
  "CMakeFiles/tamo_probe.dir/ProcessHooks.cpp.obj"
  "CMakeFiles/tamo_probe.dir/ProcessHooks.cpp.obj.d"
  "CMakeFiles/tamo_probe.dir/RegistryHooks.cpp.obj"
  "CMakeFiles/tamo_probe.dir/RegistryHooks.cpp.obj.d"
  "libTamoProbe64.dll.a"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tamo_probe.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
