# What `cmake --install` puts under the prefix on Linux, and the archive
# `cpack` makes of the same: both programs, a manual page each, the README
# with the page on mtlinfo it links to, and the licence. The Windows build installs the flat layout of its zip
# instead (cmake/windows-release.cmake).
if(WIN32)
  return()
endif()

include(GNUInstallDirs)
install(TARGETS mtlmerge mtlinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(page mtlmerge.1 mtlinfo.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where the README's link to it leads.
install(FILES ${PROJECT_SOURCE_DIR}/docs/mtlinfo.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_FILE_NAME "mtlmerge-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
include(CPack)
