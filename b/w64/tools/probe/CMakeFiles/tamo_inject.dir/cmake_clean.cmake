file(REMOVE_RECURSE
  "CMakeFiles/tamo_inject.dir/Injector.cpp.obj"
  "CMakeFiles/tamo_inject.dir/Injector.cpp.obj.d"
  "CMakeFiles/tamo_inject.dir/WatchProcess.cpp.obj"
  "CMakeFiles/tamo_inject.dir/WatchProcess.cpp.obj.d"
  "libtamo_inject.a"
  "libtamo_inject.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tamo_inject.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
