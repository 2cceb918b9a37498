# Turns files into C++ byte arrays at build time, so that the program carries
# its page scripts and its splash page without reading files at run time.

find_program(BROTLI_CLI brotli REQUIRED)

# incrustar_archivo(<out.cpp> <input> <symbol> [BROTLI])
# Defines `const unsigned char <symbol>[]` and `const std::size_t <symbol>_tamano`
# in namespace tolvenar::incrustado.
function(incrustar_archivo salida entrada simbolo)
  cmake_parse_arguments(ARG "BROTLI" "" "" ${ARGN})
  set(fuente ${entrada})
  if(ARG_BROTLI)
    get_filename_component(nombre ${entrada} NAME)
    set(fuente ${CMAKE_CURRENT_BINARY_DIR}/${nombre}.br)
    add_custom_command(OUTPUT ${fuente}
      COMMAND ${BROTLI_CLI} -f -q 11 -o ${fuente} ${entrada}
      DEPENDS ${entrada} VERBATIM)
  endif()
  add_custom_command(OUTPUT ${salida}
    COMMAND ${CMAKE_COMMAND} -DENTRADA=${fuente} -DSALIDA=${salida} -DSIMBOLO=${simbolo}
            -P ${CMAKE_SOURCE_DIR}/cmake/volcar_bytes.cmake
    DEPENDS ${fuente} ${CMAKE_SOURCE_DIR}/cmake/volcar_bytes.cmake VERBATIM)
endfunction()
