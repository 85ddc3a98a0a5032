# The Debian package that scripts/package.sh makes: vitralis_<version>_<arch>.deb, holding
# what `cmake --install` puts under /usr, with its dependencies read from the binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vitralis)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Equipo de Vitralis <vitralis@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turns a picture into a patchwork of copies of itself")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/vitralis/vitralis")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own dialogs and buttons in Spanish, as the rest of the window.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qttranslations5-l10n)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vitralis de imágenes builds a patchwork of N x N patches from one picture. Each
patch is the whole picture scaled to 100 pixels wide and colour-shifted so that
its mean colour follows that of its own part of the picture: from afar the
patchwork shows the picture again, and seen close every patch is a small copy
of it.
.
The package holds the desktop application (vitralis), with a live preview of
the work, and its command-line front end (vitralis-cli) for scripts.")

include(CPack)
