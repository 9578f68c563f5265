# The Debian packages: CPack with its DEB generator (needs dpkg-dev and file).
#
#   cd build && cpack      -> station_<version>-1_<arch>.deb
#                             station-results_<version>-1_<arch>.deb
#
# station: the Linux station (bin/station), its pictures, the menu entry and
# icon, the udev rule for the controllers and the sample padset.ini. The menu
# entry starts the station in /var/lib/station, made by postinst for the group
# plugdev (see station/README.Debian).
#
# station-results: the results tool, its systemd units (the line page with
# live ingest, and a timer for a periodic ingest), their settings file
# /etc/station-results/station-results.conf (a conffile) and the system user
# station-results made by postinst.
#
# The programs install their own files (component station in
# src/platform/linux, results in tools/station-results); this file adds the
# rest. Paths below /usr come from the packaging prefix; the units, the udev
# rule and the settings go where Debian 12 keeps them.
include(GNUInstallDirs)
set(_deb "${CMAKE_CURRENT_LIST_DIR}")
set(_deb_build "${CMAKE_BINARY_DIR}/packaging/debian")
set(CPACK_PACKAGE_CONTACT "Line test engineering <station@example.com>"
    CACHE STRING "The Debian packages' Maintainer")

# The changelog and manual page each package carries, compressed as Debian wants it (no name
# or time in the gzip header, so that builds are reproducible).
function(_station_deb_docs component package)
  set(PACKAGE ${package})
  set(VERSION "${PROJECT_VERSION}-1")
  set(MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  configure_file("${_deb}/changelog.in" "${_deb_build}/${package}/changelog.Debian" @ONLY)
  execute_process(COMMAND gzip -9nc "${_deb_build}/${package}/changelog.Debian"
                  OUTPUT_FILE "${_deb_build}/${package}/changelog.Debian.gz"
                  RESULT_VARIABLE _gzip)
  if(NOT _gzip EQUAL 0)
    message(FATAL_ERROR "gzip failed on the ${package} changelog")
  endif()
  install(FILES "${_deb}/copyright" "${_deb}/${package}/README.Debian" "${_deb_build}/${package}/changelog.Debian.gz"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  # The program's manual page.
  set(VERSION "${PROJECT_VERSION}")
  configure_file("${_deb}/man/${package}.1" "${_deb_build}/${package}/${package}.1" @ONLY)
  execute_process(COMMAND gzip -9nc "${_deb_build}/${package}/${package}.1"
                  OUTPUT_FILE "${_deb_build}/${package}/${package}.1.gz"
                  RESULT_VARIABLE _gzip)
  if(NOT _gzip EQUAL 0)
    message(FATAL_ERROR "gzip failed on the ${package} manual page")
  endif()
  install(FILES "${_deb_build}/${package}/${package}.1.gz" DESTINATION ${CMAKE_INSTALL_DATADIR}/man/man1
          COMPONENT ${component})
  # lintian's overrides for the package, each with its reason.
  if(EXISTS "${_deb}/lintian/${package}")
    install(FILES "${_deb}/lintian/${package}" DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            COMPONENT ${component})
  endif()
endfunction()

set(_deb_components)
if(TARGET station)
  list(APPEND _deb_components station)
  _station_deb_docs(station station)
  install(FILES "${_deb}/station/station.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT station)
  # AppStream: software centres offer the package for a plugged-in controller.
  install(FILES "${_deb}/station/station.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT station)
  foreach(_size 16 32 48)
    install(FILES "${_deb}/icons/station-${_size}.png" RENAME station.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps COMPONENT station)
  endforeach()
  install(FILES "${PROJECT_SOURCE_DIR}/docs/examples/padset.ini" DESTINATION ${CMAKE_INSTALL_DATADIR}/station
          COMPONENT station)
  install(FILES "${_deb}/station/70-station-controller.rules" DESTINATION /lib/udev/rules.d COMPONENT station)

  set(CPACK_DEBIAN_STATION_PACKAGE_NAME station)
  set(CPACK_DEBIAN_STATION_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_STATION_PACKAGE_DEPENDS "fonts-wine")
  set(CPACK_DEBIAN_STATION_PACKAGE_RECOMMENDS "udev")
  set(CPACK_DEBIAN_STATION_PACKAGE_CONTROL_EXTRA "${_deb}/station/postinst;${_deb}/station/postrm")
  set(CPACK_COMPONENT_STATION_DESCRIPTION
      "production-line test station for wired controllers\n"
      "The station tests wired controllers (USB 045E:028E) on the production line:\n"
      "a live view of every button, trigger and stick (Free Mode), or a timed test\n"
      "of the LED, buttons, triggers, sticks, motors and headset ending in PASS or\n"
      "FAIL and a line of the report, keyed by the unit's serial number.\n"
      "\n"
      "The package holds the program, its menu entry (started in /var/lib/station),\n"
      "a udev rule giving the user at the seat and the group plugdev access to the\n"
      "controllers, and a sample padset.ini.")
  # (No semicolon in the texts: it would split them.)
  string(JOIN "" CPACK_COMPONENT_STATION_DESCRIPTION ${CPACK_COMPONENT_STATION_DESCRIPTION})
endif()

if(TARGET station-results)
  list(APPEND _deb_components results)
  _station_deb_docs(results station-results)
  install(PROGRAMS "${_deb}/station-results/station-results-service" DESTINATION lib/station-results
          COMPONENT results)
  install(FILES "${_deb}/station-results/station-results.service" "${_deb}/station-results/station-results-ingest.service"
                "${_deb}/station-results/station-results-ingest.timer"
          DESTINATION /lib/systemd/system COMPONENT results)
  install(FILES "${_deb}/station-results/station-results.conf" DESTINATION /etc/station-results COMPONENT results)
  file(WRITE "${_deb_build}/station-results/conffiles" "/etc/station-results/station-results.conf\n")

  set(CPACK_DEBIAN_RESULTS_PACKAGE_NAME station-results)
  set(CPACK_DEBIAN_RESULTS_PACKAGE_SECTION database)
  # Chart.js for the pages; adduser for the services' user.
  set(CPACK_DEBIAN_RESULTS_PACKAGE_DEPENDS "libjs-chart.js, adduser")
  set(CPACK_DEBIAN_RESULTS_PACKAGE_RECOMMENDS "postgresql")
  set(CPACK_DEBIAN_RESULTS_PACKAGE_CONTROL_EXTRA
      "${_deb}/station-results/postinst;${_deb}/station-results/prerm;${_deb}/station-results/postrm;${_deb_build}/station-results/conffiles")
  set(CPACK_COMPONENT_RESULTS_DESCRIPTION
      "production line's test results in one database\n"
      "station-results gathers the reports and unit records of the line's test\n"
      "stations into a SQLite file or a PostgreSQL server, and answers per unit,\n"
      "as a summary (yield, retests, failures per item, station and hour) and as\n"
      "a self-contained page with charts.\n"
      "\n"
      "The package runs the line page with live ingest as a systemd service, and\n"
      "has a timer for a periodic ingest. Both read\n"
      "/etc/station-results/station-results.conf and run as the user\n"
      "station-results.")
  string(JOIN "" CPACK_COMPONENT_RESULTS_DESCRIPTION ${CPACK_COMPONENT_RESULTS_DESCRIPTION})
endif()

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME station)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Controller test station")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_deb_components})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
