# Debian packages of the two programs (scripts/package): `corvalen` from the
# install component "client", `corvalen-server` from "server". Nothing else
# the build installs is packaged (the media test peer has no install rule).
#
# Library dependencies come from dpkg-shlibdeps. Only what the programs load
# by name at run time, and so no linker can see, is listed here: Qt's SQLite
# driver and image-format plugins, and the GStreamer elements of a call.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvalen)
set(CPACK_PACKAGE_VENDOR "Corvalen")
set(CPACK_PACKAGE_CONTACT "Corvalen developers <native@corvalen.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://corvalen.com")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL client server)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${CPACK_PACKAGE_HOMEPAGE_URL})

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME corvalen)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS
    "qt6-image-formats-plugins, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice")
# Screen sharing on Wayland goes through the desktop portal and PipeWire.
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS
    "gnome-keyring | kwalletmanager, gstreamer1.0-libav, gstreamer1.0-pipewire, xdg-desktop-portal")
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS "corvalen-server")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
    "desktop client for the Corvalen team chat\n\
Sign in to a Corvalen server, pick a workspace, read and write rich-text\n\
messages in channels, threads and direct conversations, and talk in voice\n\
rooms with cameras and screen sharing.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME corvalen-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "compact local server for the Corvalen team chat\n\
A small Corvalen server for one machine or a small team: accounts,\n\
workspaces, channels, direct conversations, uploads and invites, kept in\n\
one SQLite database. It runs as a systemd user service.")

include(CPack)
