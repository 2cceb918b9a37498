# Compiles one file of the build again the way a packager's optimised build
# does, warnings as errors, and fails on any warning: GCC 12 reports some
# false overlaps (-Wrestrict) only at -O3 or at the link-time optimisation.
#   cmake -DCOMANDOS=<compile_commands.json> -DARCHIVO=<source> -DMODO=release|lto
#         -DSALIDA=<scratch folder> -P avisos_optimizados.cmake
file(READ "${COMANDOS}" json)
string(JSON cuantos LENGTH "${json}")
math(EXPR ultimo "${cuantos} - 1")
set(comando "")
foreach(i RANGE ${ultimo})
  string(JSON archivo GET "${json}" ${i} file)
  if(archivo STREQUAL ARCHIVO)
    string(JSON comando GET "${json}" ${i} command)
    string(JSON carpeta GET "${json}" ${i} directory)
    break()
  endif()
endforeach()
if(comando STREQUAL "")
  message(FATAL_ERROR "avisos: ${ARCHIVO} is not in ${COMANDOS}")
endif()

separate_arguments(argumentos UNIX_COMMAND "${comando}")
# The build's own optimisation and output give way to the packager's.
set(limpios "")
set(saltar_siguiente FALSE)
foreach(a ${argumentos})
  if(saltar_siguiente)
    set(saltar_siguiente FALSE)
  elseif(a STREQUAL "-o")
    set(saltar_siguiente TRUE)
  elseif(NOT a MATCHES "^-O[0-3sg]?$" AND NOT a STREQUAL "-g")
    list(APPEND limpios "${a}")
  endif()
endforeach()
file(MAKE_DIRECTORY "${SALIDA}")
set(objeto "${SALIDA}/objeto.o")
if(MODO STREQUAL "release")
  set(optimizacion -O3 -DNDEBUG)
else()
  # Debian's hardening flags with its link-time optimisation. No -g: GCC 12's
  # relocatable LTO link below stops on the debug information.
  set(optimizacion -O2 -flto=auto -ffat-lto-objects -fstack-protector-strong -Wformat -Werror=format-security
                   -D_FORTIFY_SOURCE=2)
endif()
list(APPEND limpios ${optimizacion} -Werror -o "${objeto}")
execute_process(COMMAND ${limpios} WORKING_DIRECTORY "${carpeta}" RESULT_VARIABLE r ERROR_VARIABLE errores)
if(r EQUAL 0 AND MODO STREQUAL "lto")
  # A relocatable link runs the link-time optimiser over this one object,
  # where the warnings of that stage appear, without needing its libraries.
  list(GET limpios 0 compilador)
  execute_process(COMMAND ${compilador} ${optimizacion} -Werror -r -nostdlib "${objeto}" -o "${SALIDA}/enlazado.o"
    RESULT_VARIABLE r ERROR_VARIABLE errores)
endif()
if(NOT r EQUAL 0 OR errores MATCHES "warning:")
  message(FATAL_ERROR "avisos: ${ARCHIVO} (${MODO}) does not build cleanly:\n${errores}")
endif()
message(STATUS "avisos: ${ARCHIVO} (${MODO}) builds without a warning")
