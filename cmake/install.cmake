# Installation layout: the program, its shell module and web process extension,
# the launcher entry, the icons and the AppStream metadata.
include(GNUInstallDirs)

# A test build reads its portal, update host and key from the environment,
# trusts an extra CA and has the web inspector on: it never becomes an
# installation or a package (cpack and the AppDir tool install through here).
if(KVOPS_TEST_BUILD)
  install(CODE "message(FATAL_ERROR \"${KVOPS_TEST_BUILD_INSTALL_TEXT}\")")
endif()

install(TARGETS korvane-ops RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A private directory beside bin/: the program finds its shell module as
# ../lib/korvane-ops, the web process extension in webext/ there. The web
# process loads every module of that folder and its sandbox shows the folder,
# so it holds the extension alone.
install(TARGETS korvane-ops-shell LIBRARY DESTINATION ${KVOPS_PRIVATE_LIB_DIR})
if(TARGET kvops-webext)
  install(TARGETS kvops-webext LIBRARY DESTINATION ${KVOPS_PRIVATE_LIB_DIR}/webext)
endif()

# The launcher entry names the installed program: its path is known only at
# install time (packages install under /usr, `make install` under PREFIX).
install(CODE "
  set(KVOPS_DESCRIPTION \"Korvane Ops Desktop\")
  set(KVOPS_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/korvane-ops\")
  set(KVOPS_TRY_EXEC korvane-ops)
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/Korvane Ops.desktop.in\"
                 \"${CMAKE_BINARY_DIR}/packaging/Korvane Ops.desktop\" @ONLY)
")
install(FILES "${CMAKE_BINARY_DIR}/packaging/Korvane Ops.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The AppArmor profile that allows the web content sandbox its user
# namespaces (Ubuntu 24.04 and later), for the installed program's path; the
# Debian package's postinst puts it in place where AppArmor takes it.
install(CODE "
  set(KVOPS_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/korvane-ops\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/apparmor/korvane-ops.in\"
                 \"${CMAKE_BINARY_DIR}/packaging/apparmor/korvane-ops\" @ONLY)
")
install(FILES "${CMAKE_BINARY_DIR}/packaging/apparmor/korvane-ops" DESTINATION ${CMAKE_INSTALL_DATADIR}/korvane-ops/apparmor)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/org.korvane.ops.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(pair "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" parts ${pair})
  list(GET parts 0 file)
  list(GET parts 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME org.korvane.ops.png)
endforeach()

# Package documentation: the copyright file and the changelog.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(kvops-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvane-ops)
