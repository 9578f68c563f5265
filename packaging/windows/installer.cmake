# The Windows installer: CPack with NSIS (Debian's nsis package).
#
#   cd build-win && cpack        -> station-setup-<version>-win64.exe
#   cd build-win32 && cpack      -> station-setup-<version>-win32.exe
#
# It installs the install tree (station.exe, a sample padset.ini, README.txt)
# into Program Files, and makes a data folder for all users,
# "<Public Documents>\Controller test station" (C:\Users\Public\Documents\...),
# with a copy of the sample padset.ini when it has none yet. The Start-menu
# shortcut starts station.exe in the data folder: the station reads padset.ini
# and writes its reports in its working directory, which must be writable and
# is not under Program Files. The uninstaller removes what it installed and
# the shortcuts; the data folder with padset.ini and every report stays.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME station)
set(CPACK_PACKAGE_VENDOR "Controller test station")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Production-line test station for wired controllers (USB 045E:028E)")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Controller test station")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Controller test station")
set(CPACK_NSIS_PACKAGE_NAME "Controller test station")
set(CPACK_NSIS_DISPLAY_NAME "Controller test station")
set(CPACK_NSIS_MUI_ICON ${STATION_ASSETS_DIR}/station.ico)
set(CPACK_NSIS_MUI_UNIICON ${STATION_ASSETS_DIR}/station.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME station.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_COMPRESSOR zlib)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  # A 64-bit installer: the only kind this machine's Wine runs.
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
else()
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
  set(CPACK_NSIS_DEFINES "Target x86-unicode")
endif()
set(CPACK_PACKAGE_FILE_NAME "station-setup-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")

# The data folder, for all users (the installer runs as an administrator).
set(_data "$DOCUMENTS\\Controller test station")
set(_link "$SMPROGRAMS\\$STARTMENU_FOLDER\\Controller test station.lnk")
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "SetShellVarContext all")
# The shortcut's working directory is the output path when it is made.
set(CPACK_NSIS_CREATE_ICONS_EXTRA
  "  SetOutPath \"${_data}\"\n  CreateShortCut \"${_link}\" \"$INSTDIR\\station.exe\" \"\" \"$INSTDIR\\station.exe\" 0\n  SetOutPath \"$INSTDIR\"")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "  Delete \"$SMPROGRAMS\\$MUI_TEMP\\Controller test station.lnk\"")
# The line's settings are never overwritten: the sample is copied only into
# a data folder that has no padset.ini yet.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS
  "  CreateDirectory \"${_data}\"\n  IfFileExists \"${_data}\\padset.ini\" +2 0\n  CopyFiles /SILENT \"$INSTDIR\\padset.ini\" \"${_data}\\padset.ini\"")
include(CPack)
