# Install rules for what is not a program, and the Debian package.
#
# The daemon reads /etc/Zorvel/config and keeps its spool, log and home at
# fixed places, so these folders are absolute and only DESTDIR moves them; the
# programs and manual pages follow the prefix (the daemon runs its helpers from
# /usr/bin, so install with --prefix /usr).
set(ZORVEL_CONFIG_DIR /etc/Zorvel)
set(ZORVEL_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Folder for the systemd unit")

if(EXISTS ${CMAKE_SOURCE_DIR}/webroot)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/webroot/ DESTINATION ${ZORVEL_CONFIG_DIR} COMPONENT daemon)
endif()
install(DIRECTORY DESTINATION /var/spool/Zorvel COMPONENT daemon)
install(DIRECTORY DESTINATION /var/log/Zorvel COMPONENT daemon)
# A package must not ship anything below /home: its maintainer scripts make
# this folder, so it has a component of its own that the package leaves out.
install(DIRECTORY DESTINATION /home/Zorvel COMPONENT home)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/Zorvel.service DESTINATION ${ZORVEL_SYSTEMD_UNIT_DIR} COMPONENT daemon)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/Zorvel.logrotate DESTINATION /etc/logrotate.d
        RENAME Zorvel COMPONENT daemon)

# Manual pages are installed compressed, as Debian expects them.
find_program(GZIP_PROGRAM gzip REQUIRED)
file(GLOB zorvel_man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/man/*.[1-8])
foreach(page IN LISTS zorvel_man_pages)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-8])$" "\\1" section ${name})
  set(compressed ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9n -c ${page} > ${compressed}
    DEPENDS ${page}
    COMMENT "Compressing ${name}")
  list(APPEND zorvel_compressed_pages ${compressed})
  # The client's page belongs to the client, the daemon's to the daemon.
  if(section STREQUAL "1")
    set(component client)
  else()
    set(component daemon)
  endif()
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
add_custom_target(zorvel_man_pages ALL DEPENDS ${zorvel_compressed_pages})

# The package's maintainer and licence: settings, so that whoever publishes a
# package names themselves. The default address is the service account's
# local mailbox on the machine the package is built for.
set(ZORVEL_PACKAGE_MAINTAINER "Zorvel developers <cdwriter@localhost>" CACHE STRING
    "Maintainer field and changelog signature of the Debian package")
set(ZORVEL_PACKAGE_LICENSE "all-rights-reserved" CACHE STRING "License short name in the package's copyright file")
set(ZORVEL_PACKAGE_LICENSE_TEXT
    "No licence has been stated for this source tree; ask the Zorvel developers before you redistribute it."
    CACHE STRING "License text in the package's copyright file")

# /usr/share/doc/zorvel: copyright, and the changelog compressed as Debian expects.
set(zorvel_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/zorvel)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_BINARY_DIR}/doc/changelog > ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  COMMENT "Compressing the changelog")
add_custom_target(zorvel_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${zorvel_doc_dir} COMPONENT daemon)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "network CD and DVD writing server")
set(CPACK_PACKAGE_DESCRIPTION
    "Zorvel lets remote clients upload files and audio tracks and have them\n\
burned to CD-R/RW, DVD+R or DVD+RW on the machine that holds the writers,\n\
blank rewritable discs, copy master CDs and verify written discs. The same\n\
port serves a status page. The package holds the daemon, its helper\n\
programs, the web pages and the command-line client zorvel-burn.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser: the maintainer scripts create the service account.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# The tools the daemon drives, and a "mail" program for the error mails.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "wodim, genisoimage, growisofs, dvd+rw-tools, cdrdao, mpg123, vorbis-tools, sox, bsd-mailx | mailx")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Every file below /etc is a conffile; the list is made from what was staged,
# so that a page added to the web root needs no second list.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/debian/Conffiles.cmake)
# One package with the daemon, its helpers, the client and the web root; the
# virtual drive stays out of it (it is for tests and the demo), and so does
# everything that is installed without a component.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL daemon helpers client)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

if(ZORVEL_TESTS)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/package ${CMAKE_BINARY_DIR}/tests/package)
endif()
