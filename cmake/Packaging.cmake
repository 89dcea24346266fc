# Installing and packaging: `cmake --install` puts scribbler and scribset (installed by their
# own folders), their man pages and the guides under the prefix; `cpack -G DEB` in the build
# directory makes a Debian package of the same files.
set(SCRIBBLE_PACKAGE_MAINTAINER "Scribbleboard developers <scribbleboard@example.org>"
    CACHE STRING "The package's maintainer: a name and an e-mail address")
set(SCRIBBLE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/scribbleboard)

# Man pages and the changelog go in gzipped (-n: no name or time inside, so builds repeat), as
# Debian's policy wants them.
find_program(SCRIBBLE_GZIP gzip REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog
               @ONLY)
set(scribble_gzipped)
foreach(source IN ITEMS ${PROJECT_SOURCE_DIR}/docs/man/scribbler.1
                        ${PROJECT_SOURCE_DIR}/docs/man/scribset.1 ${PROJECT_BINARY_DIR}/doc/changelog)
  get_filename_component(name ${source} NAME)
  set(gzipped ${PROJECT_BINARY_DIR}/doc/${name}.gz)
  add_custom_command(OUTPUT ${gzipped} COMMAND ${SCRIBBLE_GZIP} -9 -n -c ${source} > ${gzipped}
                     DEPENDS ${source} VERBATIM)
  list(APPEND scribble_gzipped ${gzipped})
endforeach()
add_custom_target(scribble_docs ALL DEPENDS ${scribble_gzipped})

install(FILES ${PROJECT_BINARY_DIR}/doc/scribbler.1.gz ${PROJECT_BINARY_DIR}/doc/scribset.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
        DESTINATION ${SCRIBBLE_DOC_DIR})
# The guides the man pages point to, as they are: they link to each other by these names.
install(FILES ${PROJECT_SOURCE_DIR}/docs/bbs-setup.md ${PROJECT_SOURCE_DIR}/docs/interbbs.md
              ${PROJECT_SOURCE_DIR}/docs/watch-protocol.md
        DESTINATION ${SCRIBBLE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME scribbleboard)
set(CPACK_PACKAGE_VENDOR "Scribbleboard developers")
set(CPACK_PACKAGE_CONTACT ${SCRIBBLE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "graffiti wall door for bulletin-board systems")
# Lines within 80 columns, as the package's extended description shows them.
set(CPACK_PACKAGE_DESCRIPTION
    "Scribbleboard is a BBS door: callers read a graffiti wall of one-line entries,\n"
    "write a line of their own or switch walls, while the sysop watches on the local\n"
    "terminal. It reads the nine common drop files, DOOR32.SYS included, and runs on\n"
    "standard input and output, an inherited socket or a serial line, with telnet\n"
    "and UTF-8 callers. scribset adds walls to the wall directory.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SCRIBBLE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# The shared libraries the programs link decide the dependencies; without dpkg-shlibdeps
# (dpkg-dev) they are the ones a Debian 12 build links. libarchive is loaded by scribset only
# when a toss reads a bundle, so no link names it: it is a dependency of its own.
find_program(SCRIBBLE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(SCRIBBLE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive13")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libncursesw6, libtinfo6, libtelnet2, libuuid1, libnettle8, libarchive13")
endif()

include(CPack)
