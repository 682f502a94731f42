# What a Linux desktop needs beside the program, and the Debian package made of it all.
# The desktop entry and the AppStream metadata name the program, its icon and its window class
# (GTK's, from the program's name with the first letter in upper case).
set(ORVANTA_PROGRAM_NAME tolvi_desktop)
set(ORVANTA_WM_CLASS Tolvi_desktop)
configure_file(config/linux/app.desktop.in ${CMAKE_BINARY_DIR}/share/${ORVANTA_APP_ID}.desktop @ONLY)
configure_file(config/linux/app.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/share/${ORVANTA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/share/${ORVANTA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/share/${ORVANTA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(icon "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${ORVANTA_ICON_DIR}/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${ORVANTA_APP_ID}.png)
endforeach()

# cpack -G DEB: dependencies from the libraries the program links (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ORVANTA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${ORVANTA_AUTHORS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${ORVANTA_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORVANTA_AUTHORS})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opening links and files in the user's applications goes through xdg-open.
set(CPACK_DEBIAN_PACKAGE_DEPENDS xdg-utils)
include(CPack)
