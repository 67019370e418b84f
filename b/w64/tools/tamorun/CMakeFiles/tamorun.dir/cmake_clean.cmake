file(REMOVE_RECURSE
  "../../bin/tamorun64.exe"
  "../../bin/tamorun64.pdb"
  "CMakeFiles/tamorun.dir/TamoRun.cpp.obj"
  "CMakeFiles/tamorun.dir/TamoRun.cpp.obj.d"
  "libtamorun64.dll.a"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tamorun.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
