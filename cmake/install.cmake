# What `cmake --install` puts under the prefix on Linux, and the archive and
# the Debian package `cpack` makes of the same: both programs, a manual page each, the README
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

# The archive for any Linux, and a package for Debian and its kin, which
# installs the same under /usr.
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_FILE_NAME "mtlmerge-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_CONTACT "The mtlmerge developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "merge the material libraries of a Quellmar folder into its default.mtl")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
mtlmerge reads default.mtl and every other material library (*.mtl) of a
folder, and writes their union back into default.mtl, keeping the file it
replaces as default.mtl.bak and the folder's first default.mtl as
default.mtl.orig, so that a merge can be undone and a pack taken out again.
mtlinfo shows, without changing anything, what a merge would do and why a
library would be left out.")
# Programs linked statically need nothing installed beside them; others get
# what they were linked with as their dependencies.
if(NOT MTLMERGE_PROGRAM_LINK_OPTIONS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
