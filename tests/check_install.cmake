# Installs the build into a fresh prefix and packs its archive and its Debian
# package, and requires each to hold the two programs, a manual page each,
# the README with the page on mtlinfo it links to, and the licence, and
# nothing else; the installed programs must run, and each manual page must
# render without a warning and name every option its program's --help names.
# The package must carry its fields, and install with dpkg into a root of
# its own, where its programs merge the samples.
#   -DBUILD=the build tree -DOUT=a scratch folder -DVERSION=the project's
#   -DBINDIR, -DMANDIR, -DDOCDIR: the install folders, relative to the prefix
#   -DSAMPLES=the bundled samples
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

# What cpack -G GENERATOR makes of the build, into `out`: the one file whose
# name matches `pattern`.
function(pack out generator pattern)
  execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ${generator} --config "${BUILD}/CPackConfig.cmake"
                          -B "${OUT}/package" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    fail("cpack -G ${generator} failed:\n${output}")
  endif()
  file(GLOB made "${OUT}/package/${pattern}")
  if(NOT made)
    fail("cpack -G ${generator} made no ${pattern}:\n${output}")
  endif()
  set(${out} "${made}" PARENT_SCOPE)
endfunction()

# The archive holds what the prefix holds, in a folder of its own name.
pack(archive TGZ "mtlmerge-${VERSION}-linux-*.tar.gz")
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

# The Debian package: its fields, what it holds (under /usr), and the
# programs it installs, installed by dpkg into a root of its own.
pack(deb DEB "mtlmerge_${VERSION}_*.deb")
find_program(DPKG dpkg)
find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG OR NOT DPKG_DEB)
  if(EXISTS /etc/debian_version)
    fail("dpkg and dpkg-deb are needed to check the package")
  endif()
  message(STATUS "no dpkg here: the package is not installed")
  return()
endif()
execute_process(COMMAND ${DPKG} --print-architecture OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE)
set(fields Package=mtlmerge Version=${VERSION} Architecture=${architecture} Section=games Priority=optional
           "Maintainer=The mtlmerge developers")
foreach(field IN LISTS fields)
  string(REGEX MATCH "^[^=]+" name "${field}")
  string(REGEX REPLACE "^[^=]+=" "" value "${field}")
  execute_process(COMMAND ${DPKG_DEB} --field "${deb}" ${name} OUTPUT_VARIABLE got OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT got STREQUAL value)
    fail("${deb} has ${name} \"${got}\", not \"${value}\"")
  endif()
endforeach()
execute_process(COMMAND ${DPKG_DEB} --field "${deb}" Description OUTPUT_VARIABLE description)
if(NOT description MATCHES "^merge the material libraries[^\n]*\n .*mtlinfo shows")
  fail("${deb} has no synopsis and description of both programs:\n${description}")
endif()
set(root "${OUT}/root")
file(MAKE_DIRECTORY "${root}/var/lib/dpkg/info" "${root}/var/lib/dpkg/updates")
file(TOUCH "${root}/var/lib/dpkg/status")
# The root holds no other package: what a build that is not linked
# statically depends on is this system's.
execute_process(COMMAND ${DPKG} --root=${root} --force-not-root --force-script-chrootless --force-depends
                        --log=/dev/null -i "${deb}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  fail("dpkg -i ${deb} failed:\n${output}")
endif()
execute_process(COMMAND ${DPKG} --root=${root} --listfiles mtlmerge OUTPUT_VARIABLE listing)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
set(files "")
foreach(path IN LISTS listing)
  if(NOT IS_DIRECTORY "${root}${path}")
    list(APPEND files "${path}")
  endif()
endforeach()
list(SORT files)
list(TRANSFORM expected REPLACE "^${top}/" "/usr/")
if(NOT files STREQUAL expected)
  fail("the package installs ${files}, not ${expected}")
endif()
foreach(program mtlmerge mtlinfo)
  execute_process(COMMAND "${root}/usr/${BINDIR}/${program}" --version OUTPUT_VARIABLE version RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT version STREQUAL "${program} ${VERSION}\n")
    fail("${program} of the package printed \"${version}\" with exit status ${status} for --version")
  endif()
endforeach()
file(GLOB samples "${SAMPLES}/*.mtl")
file(COPY ${samples} DESTINATION "${OUT}/samples")
foreach(program mtlinfo mtlmerge)
  execute_process(COMMAND "${root}/usr/${BINDIR}/${program}" WORKING_DIRECTORY "${OUT}/samples"
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  # mtlinfo says that notes.mtl would be left out; the merge passes it over.
  set(expected_status 0)
  if(program STREQUAL mtlinfo)
    set(expected_status 1)
  endif()
  if(NOT status EQUAL expected_status OR NOT output MATCHES "\nMerging libraries: 14 materials[.]\n")
    fail("${program} of the package in the samples' folder, exit status ${status}:\n${output}${errors}")
  endif()
endforeach()
