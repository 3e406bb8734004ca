# The Debian package (cpack -G DEB, `make deb`): the programs, the desktop's files, the manual
# pages, the licence and the changelog under /usr, stripped, its dependencies read from the
# libraries the programs link (dpkg-shlibdeps). The maintainer is the setting QUILLO_MAINTAINER.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop player for MPEG audio files")
# The summary is the control file's first description line; this text follows it.
set(CPACK_PACKAGE_DESCRIPTION "Quillo plays MP3 and the other MPEG audio files. One window holds a player
panel, a folder tree above the folder's audio files, and a playlist that plays
in order, without gaps. Media keys, panel widgets and playerctl reach it
through MPRIS. quillo-play plays files on the same engine without a window.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLO_MAINTAINER}")
# On a Wayland desktop the window opens there, not through XWayland, where Qt's plugin is installed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories as Debian has them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
# Only the program and its data; the tests and benchmarks install nothing.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
