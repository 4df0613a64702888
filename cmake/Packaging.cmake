# Debian packages (scripts/package): "kirune" (the client and kirune-cli,
# desktop entry and icon, shipped files under /usr/share/kirune) and
# "kirune-service" (the service, its schema and demo data are built in, a
# systemd unit that runs it as its own system user in /var/lib/kirune-service).
include(GNUInstallDirs)

install(TARGETS kirune kirune-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kirune COMPONENT client)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kirune.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kirune.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT client)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kirune COMPONENT client)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kirune/docs COMPONENT client
  FILES_MATCHING PATTERN "*.md")

install(TARGETS kirune-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kirune-service.service
  DESTINATION lib/systemd/system COMPONENT service)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/server/sql/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kirune-service/sql
  COMPONENT service)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kirune-service
  COMPONENT service)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kirune-service/docs
  COMPONENT service FILES_MATCHING PATTERN "*.md")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME kirune)
set(CPACK_PACKAGE_VENDOR "Zentavo Kirune")
set(CPACK_PACKAGE_CONTACT "Zentavo Kirune developers <dev@kirune.local>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client service)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# Library dependencies come from the programs themselves (dpkg-shlibdeps);
# what they load at run time without linking is named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME kirune)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "Zentavo Kirune desktop client
 Live expert rooms with trade instructions, one-to-one talk with shared
 files, phone text messages and the back office of an investment-education
 and advisory service. Also holds kirune-cli, a headless client.")
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS
  "libqt6sql6-sqlite, libqt6sql6-psql, qt6-qpa-plugins, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "gnome-keyring, qt6-translations-l10n")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME kirune-service)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "Zentavo Kirune local service
 The chat server, central database and web pages of Zentavo Kirune, on
 SQLite or PostgreSQL, run by systemd as its own system user.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql, adduser")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
  "${CMAKE_SOURCE_DIR}/packaging/service/postinst;${CMAKE_SOURCE_DIR}/packaging/service/prerm;${CMAKE_SOURCE_DIR}/packaging/service/postrm")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
