# Fails when a source file includes a header of a layer above its own.
#   cmake -DRAIZ=<folder holding src/> -P capas.cmake
#
# Layers, top to bottom; a folder may include its own layer's headers and
# those of any layer below, never one above or a sibling of the same rank:
#
#   app → update → sidecars → common → shell → manifest
#       → updater, processes → log, runtime, version
set(CAPAS
  "app=9"
  "update=8"
  "sidecars=7"
  "common=6"
  "platform/shell=5"
  "manifest=4"
  "platform/actualizador=3" "platform/procesos=3"
  "platform/base=2")

# The layer of a path relative to src/: its longest listed prefix.
function(capa_de ruta salida_nombre salida_rango)
  set(mejor "")
  set(rango "")
  foreach(entrada ${CAPAS})
    string(REPLACE "=" ";" par "${entrada}")
    list(GET par 0 carpeta)
    list(GET par 1 r)
    string(LENGTH "${carpeta}" largo)
    string(LENGTH "${mejor}" largo_mejor)
    if((ruta STREQUAL carpeta OR ruta MATCHES "^${carpeta}/") AND largo GREATER largo_mejor)
      set(mejor "${carpeta}")
      set(rango "${r}")
    endif()
  endforeach()
  set(${salida_nombre} "${mejor}" PARENT_SCOPE)
  set(${salida_rango} "${rango}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE archivos RELATIVE "${RAIZ}/src" "${RAIZ}/src/*.h" "${RAIZ}/src/*.cpp")
set(faltas 0)
foreach(archivo ${archivos})
  capa_de("${archivo}" capa rango)
  if(capa STREQUAL "")
    message(NOTICE "capas: ${archivo} is in no layer; add its folder to the table")
    math(EXPR faltas "${faltas} + 1")
    continue()
  endif()
  file(STRINGS "${RAIZ}/src/${archivo}" lineas REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(linea ${lineas})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" incluido "${linea}")
    capa_de("${incluido}" capa_incluida rango_incluido)
    if(capa_incluida STREQUAL "" OR capa_incluida STREQUAL capa)
      continue()
    endif()
    if(NOT rango_incluido LESS rango)
      message(NOTICE "capas: ${archivo} (${capa}) includes ${incluido} (${capa_incluida}), which is not below it")
      math(EXPR faltas "${faltas} + 1")
    endif()
  endforeach()
endforeach()
if(faltas GREATER 0)
  message(FATAL_ERROR "${faltas} wrong-way include(s)")
endif()
