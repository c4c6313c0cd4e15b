# The two Debian packages that scripts/package.sh makes, one CPack component each: what each
# holds, its documents and CPack's DEB settings. ipcamera-tools is for headless site hosts and
# pulls no Qt GUI library; ipcamera, the window, depends on it.
include(${CMAKE_CURRENT_LIST_DIR}/gzip.cmake)

# The programs of each package, by target; each is installed with its page docs/man/NAME.1.
set(IPCAMERA_PACKAGE_tools KV-webui-tool ipcamera-find ipcamera-update)
set(IPCAMERA_PACKAGE_window IPCamera)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ipcamera-tools)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ipcamera)

set(IPCAMERA_COMPONENTS)
foreach(component tools window)
  set(programs)
  foreach(program IN LISTS IPCAMERA_PACKAGE_${component})
    # Without the window's build (IPCAMERA_BUILD_GUI=OFF) only the uploader is there.
    if(TARGET ${program})
      list(APPEND programs ${program})
    endif()
  endforeach()
  if(NOT programs)
    continue()
  endif()
  list(APPEND IPCAMERA_COMPONENTS ${component})
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  foreach(program IN LISTS programs)
    install_gzipped(${PROJECT_SOURCE_DIR}/docs/man/${program}.1 ${CMAKE_INSTALL_MANDIR}/man1
      COMPONENT ${component})
    # After the programs' own stripping, as dh_strip does: the compilers' version notes go too.
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(
          COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()" COMPONENT ${component})
  endforeach()
  # Debian wants both in every package's own document folder.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    RENAME copyright COMPONENT ${component})
  install_gzipped(${PROJECT_SOURCE_DIR}/docs/changelog ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${IPCAMERA_COMPONENTS})
set(CPACK_PACKAGE_NAME ipcamera)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each description's first line is its package's summary; CPack indents each line but wraps
# none; "." is an empty line of the long description.
string(JOIN "\n" CPACK_DEBIAN_TOOLS_DESCRIPTION
  "command-line tools to update the web interface and firmware of network cameras"
  "KV-webui-tool sends one web interface or firmware package to one network"
  "camera of the VGA series or of the first-generation HD series as an HTTP"
  "multipart POST. It can be run from a shell or a script, reads the password"
  "from standard input, and ends with an exit status that names the outcome."
  "."
  "ipcamera-find finds the cameras on the local network with a UDP broadcast and"
  "a multicast and lists those that answered, as lines or JSON."
  "."
  "ipcamera-update sends a package to several cameras a few at a time, with the"
  "window's reachability check, restart watch and report."
  "."
  "These programs need no display and no Qt GUI library, for headless site hosts;"
  "the window is in the package ipcamera.")
string(JOIN "\n" CPACK_DEBIAN_WINDOW_DESCRIPTION
  "install web interface and firmware packages on network cameras"
  "IPCamera is a small window for older network cameras: it finds the cameras"
  "on the local network with a UDP broadcast and a multicast, and it installs a"
  "web interface package on a camera of the VGA series or a firmware package on"
  "a camera of the first-generation HD series, one camera or a batch of them."
  "."
  "The command-line tools that it shares its work with are in the package"
  "ipcamera-tools.")
set(CPACK_COMPONENT_WINDOW_DEPENDS tools)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Debian's directory mode, whatever the umask of the one who builds.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The IPCamera authors <webui@tarnwick.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Wayland desktops need Qt's wayland platform for the window to run natively there.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
