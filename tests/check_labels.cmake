# Requires each label that CONTRIBUTING.md names for "ctest -L" to select
# tests of this build, the ones it is documented for among them, and the
# Linux test presets to list none of the Windows-only tests, which only a
# run against the Windows build does not skip.
#   -DSOURCE=the project's root -DBUILD=this build tree -DCTEST=ctest
cmake_minimum_required(VERSION 3.24)
function(fail)
  string(JOIN "" message ${ARGV})
  message(FATAL_ERROR "${message}")
endfunction()

# The names of the tests a ctest command line lists (-N).
function(listed out)
  execute_process(COMMAND ${CTEST} -N ${ARGN} WORKING_DIRECTORY "${SOURCE}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("ctest -N ${ARGN} failed:\n${listing}${errors}")
  endif()
  string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" lines "${listing}")
  list(TRANSFORM lines REPLACE "Test +#[0-9]+: " "")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

file(STRINGS "${SOURCE}/CONTRIBUTING.md" documented REGEX "ctest .*-L .*# one label: ")
if(NOT documented)
  fail("CONTRIBUTING.md names no labels for ctest -L")
endif()
string(REGEX REPLACE ".*# one label: " "" labels "${documented}")
string(REPLACE ", " ";" labels "${labels}")
list(LENGTH labels count)
if(count LESS 5)
  fail("CONTRIBUTING.md names too few labels: ${labels}")
endif()

# A test each label is there for.
set(member_unit "MergeCommand.")
set(member_end-to-end "EndToEnd.")
set(member_faults "FaultInjection.")
set(member_resource-faults "AllocationSweep.")
set(member_windows "WindowsEndToEnd.")
foreach(label IN LISTS labels)
  listed(tests --test-dir "${BUILD}" -L ${label})
  if(NOT tests)
    fail("ctest -L ${label} selects no test")
  endif()
  if(NOT DEFINED member_${label})
    fail("CONTRIBUTING.md names the label ${label}, which this check does not know")
  endif()
  list(FILTER tests INCLUDE REGEX "^${member_${label}}")
  if(NOT tests)
    fail("ctest -L ${label} selects no ${member_${label}}* test")
  endif()
endforeach()

# The presets of this build tree, when it is theirs.
if(EXISTS "${SOURCE}/build-release" AND "${BUILD}" STREQUAL "${SOURCE}/build-release")
  listed(windows_only --test-dir "${BUILD}" -L "^windows$")
  foreach(preset fast release)
    listed(tests --preset ${preset})
    if(NOT tests)
      fail("ctest --preset ${preset} lists no test")
    endif()
    foreach(test IN LISTS windows_only)
      if(test IN_LIST tests)
        fail("ctest --preset ${preset} lists ${test}, which only the Windows build runs")
      endif()
    endforeach()
  endforeach()
endif()
