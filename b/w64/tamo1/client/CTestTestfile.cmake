# CMake generated Testfile for 
# Source directory: /tmp/w64/trial/tamo1/client
# Build directory: /tmp/w64/trial/b/w64/tamo1/client
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
