# The Debian package (cpack -G DEB, as scripts/package.sh runs it): what
# cmake --install puts under /usr, its dependencies declared from the
# libraries the programs link (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kinetrim)
set(CPACK_PACKAGE_VENDOR "The Kinetrim authors")
set(CPACK_PACKAGE_CONTACT "The Kinetrim authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make PNG and APNG files smaller without changing how they look")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "make PNG and APNG files smaller without changing how they look
 Kinetrim writes every frame of an animated PNG (or PNG, GIF or animated
 WebP) anew in fewer bytes, showing exactly the same animation. It comes as
 a command line, kinetrim-cli, with its man page and shell completions, and
 a dialog, kinetrim.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(CPack)
