file(REMOVE_RECURSE
  "CMakeFiles/tamo_base.dir/src/ErrorText.cpp.obj"
  "CMakeFiles/tamo_base.dir/src/ErrorText.cpp.obj.d"
  "CMakeFiles/tamo_base.dir/src/OverlappedIo.cpp.obj"
  "CMakeFiles/tamo_base.dir/src/OverlappedIo.cpp.obj.d"
  "CMakeFiles/tamo_base.dir/src/Security.cpp.obj"
  "CMakeFiles/tamo_base.dir/src/Security.cpp.obj.d"
  "CMakeFiles/tamo_base.dir/src/WindowBinding.cpp.obj"
  "CMakeFiles/tamo_base.dir/src/WindowBinding.cpp.obj.d"
  "libtamo_base.a"
  "libtamo_base.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tamo_base.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
