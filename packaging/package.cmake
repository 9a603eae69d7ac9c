# Debian packages with CPack (./run package): the command-line programs with
# their manual pages, shell completions and the publisher's unit in one, the
# two desktop applications with their libraries and QML modules in the other.

set(KIT_MAINTAINER "Kit maintainers <maintainers@users.noreply.c-seed-7452dc52.example>"
    CACHE STRING "Maintainer named in the packages")

# Each command-line program's bash completion, by the program's own name.
file(GLOB KIT_COMPLETIONS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/completions/*)
foreach(completion IN LISTS KIT_COMPLETIONS)
  get_filename_component(program ${completion} NAME)
  if(TARGET ${program})
    install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            COMPONENT tools)
  endif()
endforeach()

# Debian's copyright and changelog for each package (compressed while packing).
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
foreach(component tools desktop)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kit-${component} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kit)
set(CPACK_PACKAGE_VENDOR "Kit maintainers")
set(CPACK_PACKAGE_CONTACT "${KIT_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/finish-staging.cmake)
set(CPACK_COMPONENTS_ALL tools desktop)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KIT_MAINTAINER}")
# The applications' own libraries live in a private folder beside them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/lib)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kit-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "command-line tools of the imaging lab kit
Programs with which an administrator prepares, deploys and identifies the
computers of a fleet installed from one disk image. mdnspublish publishes a
DNS-SD service whose TXT record follows the last line of a status log (with
a systemd unit template); partweave writes the BIOS (MBR) partition table
that matches a disk's GPT; PellmarkTool applies this computer's record of a
central settings document; byhostrename renames host-specific preference
files to this computer's identity; fwsecurity sets the firmware's security
mode or password; runelevated runs a command under its own effective user
(installed without the set-user-id bit).")

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME kit-desktop)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION x11)
# QML modules are loaded at run time, out of the linker's sight.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS
    "qml6-module-qtqml, qml6-module-qtqml-workerscript, qml6-module-qtqml-models, qml6-module-qtquick, qml6-module-qtquick-window, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-dialogs, qml6-module-qtquick-shapes, qml6-module-qt-labs-settings, qml6-module-qt-labs-folderlistmodel, qml6-module-qtcore")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "desktop applications of the imaging lab kit
corbel is the administrator's console: it watches every machine's imaging
live over DNS-SD and assembles imaging workflows. corbel-helper shows a
machine's own imaging status and tells of new releases of the kit.")

include(CPack)
