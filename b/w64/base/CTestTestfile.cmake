# CMake generated Testfile for 
# Source directory: /tmp/w64/trial/base
# Build directory: /tmp/w64/trial/b/w64/base
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
