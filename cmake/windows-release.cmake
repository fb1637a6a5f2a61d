# What Windows users expect of a release: programs with a version resource
# and an application manifest, stripped of symbols, and a zip that holds them
# with a short user's guide and the licence.
#
#   mtlmerge_windows_program(TARGET "description")
#
# gives TARGET its resources and puts it into the zip; call it for each
# program. Outside Windows builds it does nothing.

if(NOT WIN32)
  function(mtlmerge_windows_program target description)
  endfunction()
  return()
endif()

enable_language(RC)
set(MTLMERGE_WINDOWS_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})

function(mtlmerge_windows_program target description)
  set(PROGRAM_NAME ${target})
  set(PROGRAM_DESCRIPTION ${description})
  set(PROGRAM_COPYRIGHT "Copyright (c) 2026 The mtlmerge developers. MIT License.")
  set(PROGRAM_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${MTLMERGE_WINDOWS_TEMPLATES}/program.manifest.in ${PROGRAM_MANIFEST} @ONLY)
  configure_file(${MTLMERGE_WINDOWS_TEMPLATES}/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  # A release carries no symbols; debug builds keep them.
  target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
  install(TARGETS ${target} RUNTIME DESTINATION .)
endfunction()

# The guide and the licence as Windows text files (CRLF), so that every
# Notepad shows them as they are; the guide, which is UTF-8, begins with the
# byte order mark, without which older Notepads read it in the ANSI code
# page.
configure_file(${PROJECT_SOURCE_DIR}/docs/windows-guide.txt ${PROJECT_BINARY_DIR}/package/windows-guide.txt @ONLY)
file(READ ${PROJECT_BINARY_DIR}/package/windows-guide.txt guide)
string(REPLACE "\n" "\r\n" guide "${guide}")
string(ASCII 239 187 191 utf8_mark)
file(WRITE ${PROJECT_BINARY_DIR}/package/README.txt "${utf8_mark}${guide}")
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/package/LICENSE.txt COPYONLY)
file(READ ${PROJECT_BINARY_DIR}/package/LICENSE.txt licence)
string(REPLACE "\n" "\r\n" licence "${licence}")
file(WRITE ${PROJECT_BINARY_DIR}/package/LICENSE.txt "${licence}")
install(FILES ${PROJECT_BINARY_DIR}/package/README.txt ${PROJECT_BINARY_DIR}/package/LICENSE.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME "mtlmerge-${PROJECT_VERSION}-win64")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/docs/windows-guide.txt")
include(CPack)
