# Builds the shell's page API script from its parts: the line MARCA of
# ENTRADA is replaced by the files PIEZAS (separated by |), in order, so that each
# page module lives in a file of its own and still runs inside the one script.
#   cmake -DENTRADA=<js> -DMARCA=<text> -DPIEZAS=<a.js|b.js> -DSALIDA=<js> -P armar_script.cmake
file(READ ${ENTRADA} texto)
set(piezas "")
string(REPLACE "|" ";" lista "${PIEZAS}")
foreach(p ${lista})
  file(READ ${p} contenido)
  string(APPEND piezas "${contenido}")
endforeach()
string(FIND "${texto}" "${MARCA}\n" donde)
if(donde EQUAL -1)
  message(FATAL_ERROR "${ENTRADA} has no line `${MARCA}` for the page modules")
endif()
string(REPLACE "${MARCA}\n" "${piezas}" texto "${texto}")
file(WRITE ${SALIDA} "${texto}")
