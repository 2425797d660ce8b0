# Install rules for what is not a program, and the Debian package.
set(ZORVEL_ETC_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/Zorvel)

if(EXISTS ${CMAKE_SOURCE_DIR}/webroot)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/webroot/ DESTINATION ${ZORVEL_ETC_DIR} COMPONENT daemon)
endif()
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/spool/Zorvel COMPONENT daemon)
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/log/Zorvel COMPONENT daemon)
install(DIRECTORY DESTINATION /home/Zorvel COMPONENT daemon)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/man/Zorvel.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT daemon)
file(GLOB client_man CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/man/*.1)
if(client_man)
  install(FILES ${client_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/Zorvel.service DESTINATION lib/systemd/system COMPONENT daemon)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/Zorvel.logrotate DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d
        RENAME Zorvel COMPONENT daemon)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zorvel developers <zorvel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "network CD and DVD writing server")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "wodim, genisoimage, growisofs, dvd+rw-tools, cdrdao, mpg123, vorbis-tools, sox, mailutils | mail-transport-agent")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package holds the daemon, its helpers, the client and the web root; the
# virtual drive stays out of it (it is for tests and the demo).
set(CPACK_COMPONENTS_ALL daemon helpers client)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
