file(REMOVE_RECURSE
  "../../bin/streambench64.exe"
  "../../bin/streambench64.pdb"
  "CMakeFiles/streambench64.dir/__/StreamBench.cpp.obj"
  "CMakeFiles/streambench64.dir/__/StreamBench.cpp.obj.d"
  "libstreambench64.dll.a"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/streambench64.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
