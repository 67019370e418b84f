# CMake generated Testfile for 
# Source directory: /tmp/w64/trial/core
# Build directory: /tmp/w64/trial/b/w64/core
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
