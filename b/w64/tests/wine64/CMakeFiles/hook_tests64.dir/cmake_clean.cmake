file(REMOVE_RECURSE
  "../../bin/hook_tests64.exe"
  "../../bin/hook_tests64.pdb"
  "CMakeFiles/hook_tests64.dir/__/wine/probe/HookEngineX64Test.cpp.obj"
  "CMakeFiles/hook_tests64.dir/__/wine/probe/HookEngineX64Test.cpp.obj.d"
  "libhook_tests64.dll.a"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/hook_tests64.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
