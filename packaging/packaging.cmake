# The Debian package (`make package`): the binary, the desktop entry, the icons, the AppStream
# metadata, a manual page and the documentation files Debian asks for. Installed under /usr.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.linkhaven.app.metainfo.xml DESTINATION share/metainfo)

set(PACKAGE_DOC_DIR ${CMAKE_BINARY_DIR}/package-doc)
file(MAKE_DIRECTORY ${PACKAGE_DOC_DIR})
# Debian wants the changelog and the manual page gzip-compressed without a timestamp.
foreach(doc changelog linkhaven.1)
  execute_process(
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/${doc}
    OUTPUT_FILE ${PACKAGE_DOC_DIR}/${doc}.gz
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_SOURCE_DIR}/packaging/linkhaven.1)
install(FILES ${PACKAGE_DOC_DIR}/linkhaven.1.gz DESTINATION share/man/man1)
install(FILES ${PACKAGE_DOC_DIR}/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
  DESTINATION share/doc/linkhaven)
# The licence text of every npm package whose code the page's bundle holds, as the view layer's
# build found them (ui/tooling/bundledLicenses.mjs).
install(DIRECTORY ${UI_BUNDLE_REPORT_DIR}/licenses/ DESTINATION share/doc/linkhaven/licenses)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME linkhaven)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Linkhaven developers")
set(CPACK_PACKAGE_CONTACT "The Linkhaven developers <developers@linkhaven.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop bookmark manager with a board of cards")
set(CPACK_PACKAGE_DESCRIPTION "Linkhaven keeps the websites you collect, each with a title, a category,
a note and optionally the browser it opens in, in a local SQLite database and
shows them as a board of cards with nine layouts, drag-and-drop ordering,
sorting by category, eleven colour themes and a timer. Its texts are Chinese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/linkhaven/linkhaven)
# Library dependencies come from the binary itself; the fonts are what draws the Chinese texts and
# the emoji buttons; bubblewrap and the D-Bus proxy make the page's process sandbox.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, fonts-noto-color-emoji, bubblewrap, xdg-dbus-proxy")
include(CPack)
