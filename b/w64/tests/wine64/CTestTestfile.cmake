# CMake generated Testfile for 
# Source directory: /tmp/w64/trial/tests/wine64
# Build directory: /tmp/w64/trial/b/w64/tests/wine64
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("../../googletest")
