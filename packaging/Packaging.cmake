# Installation where Debian expects things, and the .deb made from it by
# CPack (dependencies computed from the binary by dpkg-shlibdeps).
include(GNUInstallDirs)

install(TARGETS kestrelontest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# udev reads rules shipped by packages from lib/udev/rules.d under /usr.
install(FILES packaging/60-kestrelon-ftdi.rules DESTINATION lib/udev/rules.d)
install(FILES packaging/kestrelontest.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/kestrelontest.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The manual page and the changelog go compressed, without time stamps.
set(kestrelon_gz)
foreach(doc kestrelontest.1 changelog)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${doc}.gz
    COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/${doc} > ${CMAKE_CURRENT_BINARY_DIR}/${doc}.gz
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/${doc} VERBATIM)
  list(APPEND kestrelon_gz ${CMAKE_CURRENT_BINARY_DIR}/${doc}.gz)
endforeach()
add_custom_target(kestrelon_docs ALL DEPENDS ${kestrelon_gz})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrelontest.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrelontest)
set(CPACK_PACKAGE_VENDOR Kestrelon)
set(CPACK_PACKAGE_CONTACT "Kestrelon <info@kestrelon.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bench test tool for Kestrelon GSM units")
# The summary is the first line of the package's description; this is the rest.
set(CPACK_PACKAGE_DESCRIPTION "Identifies a Kestrelon vehicle-monitoring unit plugged in by USB (its FTDI
USB-to-serial bridge), polls its inputs and outputs every 200 ms, and walks
its GSM modem through a fixed series of checks with a transcript and a
status lamp per check. A simulated unit (--simulate) needs no hardware.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://kestrelon.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's pixel fonts (the X11 platform plugin comes with libqt6gui6), and
# the SQLite driver of the summary's index; the PostgreSQL driver of a factory's
# store is recommended, for PCs that feed one.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
