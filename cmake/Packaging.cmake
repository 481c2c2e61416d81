# The Debian packages (cpack -G DEB), one per component:
#   quillora          the program, the page and key file, the launcher entry,
#                     the icon, the AppStream metainfo and the manual page;
#   quillora-release  the publisher's tool quillora-release and its manual page.
# Each has its copyright file and changelog. Build them with
# `bash packaging/build-deb.sh`, which self-tests the staged install first.
set(QUILLORA_DESKTOP_ID "co.dunmarrow.vesk")
set(_pkg ${CMAKE_SOURCE_DIR}/packaging)
install(FILES ${_pkg}/${QUILLORA_DESKTOP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
install(FILES ${_pkg}/${QUILLORA_DESKTOP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)
# The window's icons, one PNG per size (the program loads these, not the SVG).
foreach(size 16 32 48 64 128 256)
  install(FILES ${_pkg}/icons/${QUILLORA_DESKTOP_ID}-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${QUILLORA_DESKTOP_ID}.png COMPONENT program)
endforeach()
install(FILES ${_pkg}/${QUILLORA_DESKTOP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT program)

# Manual pages and the changelog, compressed as Debian wants them (gzip -9n:
# the most compression, and no name or time stamp in the file).
set(_docs ${CMAKE_BINARY_DIR}/packaging)
set(_gzipped "")
foreach(f quillora.1 quillora-release.1 changelog)
  add_custom_command(OUTPUT ${_docs}/${f}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_docs}
    COMMAND gzip -9n -c ${_pkg}/${f} > ${_docs}/${f}.gz
    DEPENDS ${_pkg}/${f} VERBATIM)
  list(APPEND _gzipped ${_docs}/${f}.gz)
endforeach()
add_custom_target(quillora-docs ALL DEPENDS ${_gzipped})
# Whatever installs the program (the package script, tests) finds them made.
add_dependencies(quillora quillora-docs)

foreach(component program release)
  if(component STREQUAL program)
    set(name quillora)
  else()
    set(name quillora-release)
  endif()
  install(FILES ${_docs}/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  install(FILES ${_pkg}/copyright ${_docs}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component})
endforeach()

# Installing builds nothing; the package script builds the installed targets
# itself, so that packaging does not first build every test and benchmark.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillora)
set(CPACK_PACKAGE_VENDOR "Dunmarrow")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program release)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Dunmarrow <support@quillora.example>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillora.example/")
# The library packages come from the installed binaries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME quillora)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION education)
# libcurl and OpenSSL are loaded on the first update check, so dpkg-shlibdeps
# cannot see them (base/curl_api_loaded.cpp).
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), libssl3")
# The page names Noto Sans Hebrew first in its fonts.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "fonts-noto-core, fonts-dejavu-core")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "study for the qualifying examination for lawyers
A study application in one window, in Hebrew: practise the examination's
questions by subject, check each answer and follow your progress, which is
kept on this computer between sessions.
.
On request (quillora --selftest) the program checks that this computer
gives it everything it needs, from the page's storage to its backend.")

set(CPACK_DEBIAN_RELEASE_PACKAGE_NAME quillora-release)
set(CPACK_DEBIAN_RELEASE_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RELEASE_DESCRIPTION "publisher's tool for signed Quillora updates
quillora-release makes the publisher's Ed25519 key pair, writes the update
manifest for the files of a new version of Quillora, signs it, and checks a
manifest and its signature the way the program does.
.
Learners do not need this package.")
include(CPack)
