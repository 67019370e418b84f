file(REMOVE_RECURSE
  "CMakeFiles/tamo_hook.dir/HookEngine.cpp.obj"
  "CMakeFiles/tamo_hook.dir/HookEngine.cpp.obj.d"
  "CMakeFiles/tamo_hook.dir/HookEngineX64.cpp.obj"
  "CMakeFiles/tamo_hook.dir/HookEngineX64.cpp.obj.d"
  "libtamo_hook.a"
  "libtamo_hook.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tamo_hook.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
