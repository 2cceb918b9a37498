# cmake -DENTRADA=<file> -DSALIDA=<out.cpp> -DSIMBOLO=<name> -P volcar_bytes.cmake
# Declare the result as:  extern const unsigned char <name>[]; extern const std::size_t <name>_tamano;
file(READ ${ENTRADA} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${SALIDA} "// Generated from ${ENTRADA}; do not edit.\n#include <cstddef>\nnamespace tolvenar::incrustado {\nextern const unsigned char ${SIMBOLO}[];\nextern const std::size_t ${SIMBOLO}_tamano;\nconst unsigned char ${SIMBOLO}[] = {\n${bytes}\n};\nconst std::size_t ${SIMBOLO}_tamano = sizeof(${SIMBOLO});\n}\n")
