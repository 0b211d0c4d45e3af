# The Debian package: `cpack` (or the `package` target) in a build folder writes
# dockrelay_<version>_amd64.deb.
#
# The programs go to /opt/dockrelay/. The settings an administrator edits, dockrelay.config and
# recorders.sign, are conffiles in /etc/opt/dockrelay/ (kept over upgrades); the program finds them
# beside itself through symbolic links. The user unit starts /opt/dockrelay/dockrelay in every
# user's session. Users cannot write the program folder, so each one's logs, queue and pinned
# drives live in that user's own folders, which removing the package leaves alone.

set(DOCKRELAY_PROGRAM_DIR opt/dockrelay)
set(DOCKRELAY_SETTINGS_DIR etc/opt/dockrelay)

install(TARGETS dockrelay svcupdate RUNTIME DESTINATION ${DOCKRELAY_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/dockrelay.config
              ${PROJECT_SOURCE_DIR}/packaging/recorders.sign
        DESTINATION ${DOCKRELAY_SETTINGS_DIR})

set(DOCKRELAY_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package-stage)
file(MAKE_DIRECTORY ${DOCKRELAY_PACKAGE_STAGE})
foreach(settings dockrelay.config recorders.sign)
  file(CREATE_LINK /${DOCKRELAY_SETTINGS_DIR}/${settings} ${DOCKRELAY_PACKAGE_STAGE}/${settings}
       SYMBOLIC)
  install(FILES ${DOCKRELAY_PACKAGE_STAGE}/${settings} DESTINATION ${DOCKRELAY_PROGRAM_DIR})
endforeach()

# The same unit that `dockrelay --install` writes, starting the installed program.
set(DOCKRELAY_EXE /${DOCKRELAY_PROGRAM_DIR}/dockrelay)
configure_file(${PROJECT_SOURCE_DIR}/packaging/dockrelay.service
               ${DOCKRELAY_PACKAGE_STAGE}/QuillonDockRelay.service @ONLY)
install(FILES ${DOCKRELAY_PACKAGE_STAGE}/QuillonDockRelay.service
        DESTINATION usr/lib/systemd/user)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dockrelay)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Moves dictation recordings from voice recorders to an uploader's outbox")
set(CPACK_PACKAGE_CONTACT "DockRelay maintainers <dockrelay@quillon.example>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
