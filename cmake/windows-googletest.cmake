# Debian's GoogleTest libraries are Linux ones. The Windows cross build
# compiles GoogleTest from the sources Debian ships beside them and lets every
# find_package(GTest) of the project find that build.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()

set(MTLMERGE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
if(NOT EXISTS ${MTLMERGE_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${MTLMERGE_GOOGLETEST_SOURCE} (Debian package googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)

include(FetchContent)
FetchContent_Declare(GTest SOURCE_DIR ${MTLMERGE_GOOGLETEST_SOURCE} OVERRIDE_FIND_PACKAGE)
FetchContent_MakeAvailable(GTest)
# Warnings of a library that is not ours fail nothing.
set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)

# Test lists are read from the .exe files when ctest runs them under Wine,
# not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
