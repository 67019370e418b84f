file(REMOVE_RECURSE
  "../../bin/probe_spawn64.exe"
  "../../bin/probe_spawn64.pdb"
  "CMakeFiles/probe_spawn64.dir/__/wine/probe/ProbeSpawn.cpp.obj"
  "CMakeFiles/probe_spawn64.dir/__/wine/probe/ProbeSpawn.cpp.obj.d"
  "libprobe_spawn64.dll.a"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/probe_spawn64.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
