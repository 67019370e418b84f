# CMake generated Testfile for 
# Source directory: /tmp/w64/trial/bench/x64
# Build directory: /tmp/w64/trial/b/w64/bench/x64
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
