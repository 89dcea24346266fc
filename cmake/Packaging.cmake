# Installing and packaging: `cmake --install` puts scribbler and scribset (installed by their
# own folders) and their man pages under the prefix; `cpack -G DEB` in the build directory
# makes a Debian package of the same files.
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/scribbler.1 ${PROJECT_SOURCE_DIR}/docs/man/scribset.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME scribbleboard)
set(CPACK_PACKAGE_VENDOR "Scribbleboard developers")
set(CPACK_PACKAGE_CONTACT "Scribbleboard developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "graffiti wall door for bulletin-board systems")
set(CPACK_PACKAGE_DESCRIPTION
    "Scribbleboard is a BBS door: callers read a graffiti wall of one-line entries, write a "
    "line of their own or switch walls, while the sysop watches on the local terminal. It "
    "reads the nine common drop files, DOOR32.SYS included, and runs on standard input and "
    "output, an inherited socket or a serial line, with telnet and UTF-8 callers. scribset "
    "adds walls to the wall directory.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Scribbleboard developers")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# The shared libraries the programs link decide the dependencies; without dpkg-shlibdeps
# (dpkg-dev) they are the ones a Debian 12 build links.
find_program(SCRIBBLE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(SCRIBBLE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libncursesw6, libtinfo6, libtelnet2")
endif()

include(CPack)
