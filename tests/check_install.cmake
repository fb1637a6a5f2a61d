# Installs the build into a fresh prefix and packs its archive, and requires
# both to hold the two programs, a manual page each, the README with the
# page on mtlinfo it links to, and the licence, and nothing else; the installed programs must run, and each
# manual page must render without a warning and name every option its
# program's --help names.
#   -DBUILD=the build tree -DOUT=a scratch folder -DVERSION=the project's
#   -DBINDIR, -DMANDIR, -DDOCDIR: the install folders, relative to the prefix
function(fail)
  string(JOIN "" message ${ARGV})
  message(FATAL_ERROR "${message}")
endfunction()

set(expected
  ${BINDIR}/mtlinfo ${BINDIR}/mtlmerge
  ${DOCDIR}/LICENSE ${DOCDIR}/README.md ${DOCDIR}/docs/mtlinfo.md
  ${MANDIR}/man1/mtlinfo.1 ${MANDIR}/man1/mtlmerge.1)
list(SORT expected)

file(REMOVE_RECURSE "${OUT}")
set(prefix "${OUT}/prefix")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  fail("cmake --install failed:\n${output}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${prefix}" "${prefix}/*")
list(SORT installed)
if(NOT installed STREQUAL expected)
  fail("cmake --install put ${installed} under the prefix, not ${expected}")
endif()

find_program(GROFF groff)
foreach(program mtlmerge mtlinfo)
  execute_process(COMMAND "${prefix}/${BINDIR}/${program}" --version OUTPUT_VARIABLE version RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT version STREQUAL "${program} ${VERSION}\n")
    fail("the installed ${program} --version printed \"${version}\" with exit status ${status}")
  endif()
  execute_process(COMMAND "${prefix}/${BINDIR}/${program}" --help OUTPUT_VARIABLE help)
  file(READ "${prefix}/${MANDIR}/man1/${program}.1" page)
  # The page writes a dash as \- ; the help plainly.
  string(REPLACE "\\-" "-" page "${page}")
  string(REGEX MATCHALL "(^|[ (])(--[a-z-]+|-h|/\\?)" options "${help}")
  list(LENGTH options count)
  if(count LESS 3)
    fail("${program} --help names too few options to check its page against: ${help}")
  endif()
  foreach(option IN LISTS options)
    string(REGEX REPLACE "^[ (]" "" option "${option}")
    string(FIND "${page}" "${option}" at)
    if(at EQUAL -1)
      fail("${program}.1 does not mention ${option}, which ${program} --help names")
    endif()
  endforeach()
  if(GROFF)
    execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z "${prefix}/${MANDIR}/man1/${program}.1"
                    ERROR_VARIABLE warnings RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
      fail("${program}.1 does not render cleanly:\n${warnings}")
    endif()
  endif()
endforeach()

# The archive holds what the prefix holds, in a folder of its own name.
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G TGZ --config "${BUILD}/CPackConfig.cmake" -B "${OUT}/package"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  fail("cpack failed:\n${output}")
endif()
file(GLOB archive "${OUT}/package/mtlmerge-${VERSION}-linux-*.tar.gz")
if(NOT archive)
  fail("cpack made no mtlmerge-${VERSION}-linux-*.tar.gz:\n${output}")
endif()
get_filename_component(top "${archive}" NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" top "${top}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${archive}" OUTPUT_VARIABLE listing)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
list(FILTER listing EXCLUDE REGEX "/$")
list(TRANSFORM expected PREPEND "${top}/")
list(SORT listing)
if(NOT listing STREQUAL expected)
  fail("${archive} holds ${listing}, not ${expected}")
endif()
