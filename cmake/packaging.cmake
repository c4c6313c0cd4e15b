# The Debian package that scripts/package.sh makes: its documents and CPack's DEB settings.
include(${CMAKE_CURRENT_LIST_DIR}/gzip.cmake)

set(IPCAMERA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/ipcamera)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${IPCAMERA_DOC_DIR} RENAME copyright)
install_gzipped(${PROJECT_SOURCE_DIR}/docs/changelog ${IPCAMERA_DOC_DIR})

# After the programs' own stripping, as dh_strip does: the compilers' version notes go too.
set(IPCAMERA_PROGRAMS KV-webui-tool)
if(TARGET IPCamera)
  list(APPEND IPCAMERA_PROGRAMS IPCamera)
endif()
if(TARGET ipcamera-find)
  list(APPEND IPCAMERA_PROGRAMS ipcamera-find)
endif()
if(TARGET ipcamera-update)
  list(APPEND IPCAMERA_PROGRAMS ipcamera-update)
endif()
foreach(program IN LISTS IPCAMERA_PROGRAMS)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(
        COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ipcamera)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "install web interface and firmware packages on network cameras")
# CPack indents each line but wraps none; "." is an empty line of the long description.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "IPCamera is a small window for older network cameras: it finds the cameras"
  "on the local network with a UDP broadcast and a multicast, and it installs a"
  "web interface package on a camera of the VGA series or a firmware package on"
  "a camera of the first-generation HD series."
  "."
  "KV-webui-tool, the uploader that the window runs, sends one package to one"
  "camera as an HTTP multipart POST. It can be run from a shell or a script,"
  "reads the password from standard input, and ends with an exit status that"
  "names the outcome."
  "."
  "ipcamera-find runs the window's camera search on the command line and lists"
  "the cameras that answered, as lines or JSON, for scripts and site hosts."
  "."
  "ipcamera-update sends a package to several cameras a few at a time, with the"
  "window's reachability check, restart watch and report.")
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
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
