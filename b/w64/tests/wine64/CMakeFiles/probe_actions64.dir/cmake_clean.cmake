file(REMOVE_RECURSE
  "../../bin/probe_actions64.exe"
  "../../bin/probe_actions64.pdb"
  "CMakeFiles/probe_actions64.dir/__/wine/probe/ProbeActions.cpp.obj"
  "CMakeFiles/probe_actions64.dir/__/wine/probe/ProbeActions.cpp.obj.d"
  "libprobe_actions64.dll.a"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/probe_actions64.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
