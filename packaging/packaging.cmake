# What a desktop needs beside the program, and the Debian package that carries
# all of it. Included from the top-level CMakeLists.txt after the program's own
# install rule (app/), so `cmake --install` and `make package` place the same
# files.
include(GNUInstallDirs)

# The desktop entry, the metainfo and the icon share this id; the launcher
# ties the window to the entry through StartupWMClass, not through the id.
set(AUTOREFRESH_APP_ID org.example.autorefresh)
set(AUTOREFRESH_DATA_DIR ${CMAKE_CURRENT_LIST_DIR}/../data)
cmake_path(NORMAL_PATH AUTOREFRESH_DATA_DIR)

install(FILES ${AUTOREFRESH_DATA_DIR}/${AUTOREFRESH_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${AUTOREFRESH_DATA_DIR}/${AUTOREFRESH_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The same picture the window shows as its own icon.
install(FILES ${AUTOREFRESH_DATA_DIR}/autorefresh.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${AUTOREFRESH_APP_ID}.svg)

# What Debian asks of every package beside the program: the manual page, the
# changelog and the copyright file. The first two go in compressed with
# gzip -9n, so the package holds no file names or times of this build.
find_program(AUTOREFRESH_GZIP gzip REQUIRED)
set(gzipped)
foreach(pair "data/autorefresh.1;autorefresh.1.gz"
             "packaging/changelog;changelog.gz")
  list(GET pair 0 source)
  list(GET pair 1 gz)
  set(source ${PROJECT_SOURCE_DIR}/${source})
  set(gz ${PROJECT_BINARY_DIR}/packaging/${gz})
  add_custom_command(OUTPUT ${gz}
    COMMAND ${AUTOREFRESH_GZIP} -9n -c ${source} > ${gz}
    DEPENDS ${source} VERBATIM)
  list(APPEND gzipped ${gz})
endforeach()
add_custom_target(package_docs ALL DEPENDS ${gzipped})
install(FILES ${PROJECT_BINARY_DIR}/packaging/autorefresh.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz
              ${CMAKE_CURRENT_LIST_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(AUTOREFRESH_MAINTAINER "autorefresh developers <autorefresh@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME autorefresh)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "autorefresh developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "keep one web page in view and reload it on a timer")
# Lines are kept short: CPack copies them into the control file as they are.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "A small desktop program with one window that shows a web page and loads"
  "it again at an interval given in milliseconds. Type or paste an address,"
  "type an interval, press the refresh button to start reloading and the stop"
  "button to stop. It takes no command line and keeps no settings.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian ships binaries without their debugging symbols.
set(CPACK_STRIP_FILES ON)
# The plain strip of a stripping install leaves the compiler's .comment and
# the .note sections; take them out as dh_strip does. This rule runs after
# the program's own install rule (app/ comes first).
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(
      COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
              --remove-section=.note --strip-unneeded
              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:autorefresh>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${AUTOREFRESH_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Depends comes from the libraries the binary links against, and the
# programs the web engine runs every page process under: its sandbox
# (bubblewrap) and the filter of the page's bus traffic (xdg-dbus-proxy).
# Without them no page can be shown.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
# Loaded at run time, so dpkg-shlibdeps cannot see them: the SVG loader draws
# the window icon, and the captions are Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "librsvg2-common, fonts-wqy-microhei")
# No source package: the repository is the source.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
