include_guard(GLOBAL)
find_program(GZIP_PROGRAM gzip REQUIRED)

# install_gzipped(SOURCE DESTINATION [COMPONENT NAME]): installs SOURCE as SOURCE's name plus
# ".gz". Without a name or time stamp in the gzip header, two builds give the same bytes. The
# same SOURCE may go to several places: it is compressed once.
function(install_gzipped source destination)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "COMPONENT" "")
  get_filename_component(name ${source} NAME)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name})
  string(MAKE_C_IDENTIFIER "gzip_${name}" target)
  if(NOT TARGET ${target})
    add_custom_command(
      OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${GZIP_PROGRAM} -9 -n -f ${copy}
      DEPENDS ${source}
      COMMENT "Compressing ${name}"
      VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${copy}.gz)
  endif()
  if(arg_COMPONENT)
    install(FILES ${copy}.gz DESTINATION ${destination} COMPONENT ${arg_COMPONENT})
  else()
    install(FILES ${copy}.gz DESTINATION ${destination})
  endif()
endfunction()
