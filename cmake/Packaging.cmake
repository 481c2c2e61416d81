# The Debian package (cpack -G DEB): the program, the release tool, the page
# and key file, the desktop entry and the icon. Build it with
# `bash packaging/build-deb.sh`, which self-tests the staged install first.
set(QUILLORA_DESKTOP_ID "co.dunmarrow.vesk")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${QUILLORA_DESKTOP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${QUILLORA_DESKTOP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Installing builds nothing; the package script builds the installed targets
# itself, so that packaging does not first build every test and benchmark.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillora)
set(CPACK_PACKAGE_VENDOR "Dunmarrow")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quillora: preparation for the qualifying examination for lawyers")
set(CPACK_PACKAGE_DESCRIPTION "A study application in one window, with self-test and signed automatic updates.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Dunmarrow <support@quillora.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
# The library packages come from the installed binaries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
