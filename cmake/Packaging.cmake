# A Debian package of everything `cmake --install` installs (cpack in the build
# folder makes kalvoraviewer_<version>_<arch>.deb). Installed with
# `apt install ./kalvoraviewer_....deb` on a clean Debian 12, it pulls in the
# shared libraries its programs link, as dpkg-shlibdeps finds them, and what they
# only open at run time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalvoraviewer)
set(CPACK_PACKAGE_VENDOR "KalvoraViewer")
set(CPACK_PACKAGE_CONTACT "KalvoraViewer developers <kalvoraviewer@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for very large tiled HDR panoramas")
set(CPACK_PACKAGE_DESCRIPTION
  "KalvoraViewer shows very large high-dynamic-range panoramas and flat images\n\
stored as tiled mip-map pyramids: tiled OpenEXR files, tile folders on disk or\n\
on a web server, and images in PostgreSQL or ODBC databases. Only the tiles a\n\
view needs are loaded, and the window keeps answering while they arrive.\n\
Points can be measured in stereo pairs. kalvora-import makes such pyramids\n\
from a user's own pictures; copy_image copies them between containers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kalvoraviewer.invalid/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time, so no library link names them: the Direct3D device's text
# needs a font metric-compatible with Arial, and OpenGL draws through Mesa's
# drivers (llvmpipe where there is no graphics card).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, libgl1-mesa-dri")
# For making tiled files by other means, and for loading the database schema.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openexr, postgresql-client")
include(CPack)
