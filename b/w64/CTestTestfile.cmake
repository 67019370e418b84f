# CMake generated Testfile for 
# Source directory: /tmp/w64/trial
# Build directory: /tmp/w64/trial/b/w64
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("core")
subdirs("base")
subdirs("tamo1/client")
subdirs("tools/probe")
subdirs("tools/tamorun")
subdirs("bench/x64")
subdirs("tests")
