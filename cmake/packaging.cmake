# Debian and RPM packages (make package). Each package's program file carries
# its own bundle-type mark, written by tools/set-bundle-type while packing.
set(CPACK_PACKAGE_NAME "korvane-ops")
set(CPACK_PACKAGE_VENDOR "Korvane")
set(CPACK_PACKAGE_CONTACT "Korvane Ops <ops@korvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Korvane Ops Desktop")
set(CPACK_PACKAGE_DESCRIPTION "Desktop app for the Korvane Ops operator portal.\nIts own window stays in the tray; notifications, a launcher badge\nand signed self-updates come with it.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.korvane.example/")
set(CPACK_GENERATOR "DEB;RPM")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "korvane-ops_${PROJECT_VERSION}_amd64")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/mark_bundle.cmake)
set(CPACK_KVOPS_SET_BUNDLE_TYPE ${CMAKE_SOURCE_DIR}/tools/set-bundle-type)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tray and the launcher badge are loaded at run time when present; the
# dictionaries serve the spell checking of text fields (German first).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libayatana-appindicator3-1 | libappindicator3-1, libunity9, xdg-utils, gnome-keyring | kwalletmanager, hunspell-de-de | hunspell-dictionary")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap")
# The AppArmor profile goes in place where AppArmor takes it (see postinst).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/packaging/debian/postinst;${CMAKE_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_SUGGESTS "libayatana-appindicator3, libunity, xdg-utils, hunspell-de")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications /usr/share/metainfo /usr/share/icons /usr/share/icons/hicolor
    /usr/share/icons/hicolor/32x32 /usr/share/icons/hicolor/32x32/apps /usr/share/icons/hicolor/128x128
    /usr/share/icons/hicolor/128x128/apps /usr/share/icons/hicolor/256x256 /usr/share/icons/hicolor/256x256/apps
    /usr/lib/korvane-ops)
include(CPack)
