# Debian package of the program (cpack -G DEB, or scripts/package): the
# "program" install component under /usr, stripped, with its dependencies
# worked out from the binary by dpkg-shlibdeps (dpkg-dev).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tressel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Find and replace text in many files at once")
set(CPACK_PACKAGE_DESCRIPTION
"Tressel replaces a text in every file of a list in one run: collect the
files from a file browser, type what to find and its replacement, choose
whether case must match and how many replacements each file gets. A file
is either wholly rewritten or left exactly as it was, and every file that
failed is listed with its reason.")
set(CPACK_PACKAGE_CONTACT "Tressel maintainers <maintainers@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};program;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
