# The Debian package of the terminal program (scripts/package): dosedesk-cli,
# devsim, the station's service and its options, the man page and the README's
# terminal sections. The last two are made by scripts/package beforehand.
include(GNUInstallDirs)
install(TARGETS dosedesk-cli devsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/dosedesk-serve.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/serve.toml DESTINATION /etc/dosedesk)
install(FILES ${CMAKE_BINARY_DIR}/package-extra/dosedesk-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
install(FILES ${CMAKE_BINARY_DIR}/package-extra/README.md ${CMAKE_BINARY_DIR}/package-extra/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/dosedesk-cli OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dosedesk-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "dosedesk maintainers <maintainers@dosedesk.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "terminal program and monitoring station for dosedesk dosimeter-radiometers")
set(CPACK_PACKAGE_DESCRIPTION
    "dosedesk-cli reads and sets the instrument from a terminal, exports and reports its diary, publishes it to MQTT, and serves it as a station (live page, Prometheus metrics, systemd service). devsim, the instrument simulator, is included.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # dosedesk-cli_VERSION_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # the libraries' packages, from dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
