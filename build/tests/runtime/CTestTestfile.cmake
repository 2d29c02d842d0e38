# CMake generated Testfile for 
# Source directory: /work/main/tests/runtime
# Build directory: /work/main/build/tests/runtime
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build/tests/runtime/runtime_test[1]_include.cmake")
