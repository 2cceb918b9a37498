/*
 * Table tests for the POSIX path helpers. They cover normalizar, carpeta, nombre_base with and
 * without a suffix, extension, es_absoluta, unir and resolver. Each helper works on the text
 * alone, so the expected values show the rules directly: repeated slashes collapse, a trailing
 * slash survives, .. climbs only over a real name, and nothing climbs above the root.
 */
#include "platform/shell/rutas_posix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvenar::shell::rutas {
namespace {

struct CasoUna {
  const char* ruta;
  const char* esperado;
};

TEST(RutasPosix, Normalizar) {
  // Take a/../../b: a and the first .. cancel, and the second .. has nothing left to remove in a
  // relative path, so it stays and gives ../b. In /.. the same step stops at the root.
  const CasoUna casos[] = {
      {"", "."},           {".", "."},           {"./", "./"},         {"/", "/"},
      {"//", "/"},         {"///a//b", "/a/b"},  {"a/b/", "a/b/"},     {"a/./b", "a/b"},
      {"a/../b", "b"},     {"a/..", "."},        {"a/../", "./"},      {"../a", "../a"},
      {"a/../../b", "../b"}, {"../../", "../../"}, {"/..", "/"},       {"/../a/..", "/"},
      {"/a/b/../../..", "/"}, {"./../a", "../a"}, {"a//b//../c", "a/c"}, {"ñ/./ü/", "ñ/ü/"},
      {"...", "..."},      {"a/.../b", "a/.../b"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    EXPECT_EQ(normalizar(c.ruta), c.esperado);
  }
}

TEST(RutasPosix, CarpetaNombreYExtension) {
  struct Caso {
    const char* ruta;
    // Unlike normalizar, carpeta keeps a leading double slash, so //a gives //, while / and //
    // both give /.
    const char* carpeta;
    const char* base;
    // Taken from the last dot of the base name, but a dot that starts the name does not count:
    // .bashrc has none, ..a gives .a, and ... gives a lone dot.
    const char* extension;
  } casos[] = {
      {"", ".", "", ""},
      {"/", "/", "", ""},
      {"//", "/", "", ""},
      {"//a", "//", "a", ""},
      {"a", ".", "a", ""},
      {"/a", "/", "a", ""},
      {"/a/b", "/a", "b", ""},
      {"/a/b/", "/a", "b", ""},
      {"/a/b.txt", "/a", "b.txt", ".txt"},
      {"a/b.tar.gz", "a", "b.tar.gz", ".gz"},
      {".bashrc", ".", ".bashrc", ""},
      {"a/.bashrc.bak", "a", ".bashrc.bak", ".bak"},
      {"archivo.", ".", "archivo.", "."},
      {"..", ".", "..", ""},
      {"...", ".", "...", "."},
      {"..a", ".", "..a", ".a"},
      {"a/b.c/", "a", "b.c", ".c"},
      {"a.b/c", "a.b", "c", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    EXPECT_EQ(carpeta(c.ruta), c.carpeta);
    EXPECT_EQ(nombre_base(c.ruta), c.base);
    EXPECT_EQ(extension(c.ruta), c.extension);
  }
}

TEST(RutasPosix, NombreBaseSinSufijo) {
  struct Caso {
    const char* ruta;
    // Removed only from the end of the base name, after a trailing slash is dropped. So txt leaves
    // b., and .md, which does not match, leaves the name whole.
    const char* sufijo;
    const char* esperado;
  } casos[] = {
      {"/a/b.txt", ".txt", "b"},   {"/a/b.txt", "txt", "b."},     {"/a/b.txt", "b.txt", ""},
      {"/a/b.txt/", ".txt", "b"},  {"/a/b.txt", ".md", "b.txt"},  {"b.txt", "", "b.txt"},
      {"aaa/bbb", "bbb", ""},      {"/", ".txt", ""},             {"x.txt.txt", ".txt", "x.txt"},
      // A suffix that is the whole name leaves nothing.
      {"a", "a", ""},              {".txt", ".txt", ""},          {"/x/.txt/", ".txt", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.ruta) + " - " + c.sufijo);
    EXPECT_EQ(nombre_base(c.ruta, c.sufijo), c.esperado);
  }
}

TEST(RutasPosix, EsAbsoluta) {
  const std::pair<const char*, bool> casos[] = {
      {"/", true}, {"/a", true}, {"//a", true}, {"", false}, {"a/b", false}, {"./a", false}, {"~/a", false}, {" /a", false},
  };
  for (const auto& [ruta, esperado] : casos) {
    SCOPED_TRACE(ruta);
    EXPECT_EQ(es_absoluta(ruta), esperado);
  }
}

TEST(RutasPosix, UnirYResolver) {
  struct Caso {
    // unir skips empty parts and never restarts at an absolute part, while resolver starts over at
    // the last absolute part and drops a trailing slash. For example, {a, /b, c} joins to a/b/c
    // but resolves to /b/c.
    std::vector<std::string> partes;
    const char* unida;
    const char* resuelta;  // over the working folder /trabajo/aqui
  } casos[] = {
      {{}, ".", "/trabajo/aqui"},
      {{""}, ".", "/trabajo/aqui"},
      {{"a", "b"}, "a/b", "/trabajo/aqui/a/b"},
      {{"a", "", "b/"}, "a/b/", "/trabajo/aqui/a/b"},
      {{"/a", "b", "../c"}, "/a/c", "/a/c"},
      {{"a", "/b", "c"}, "a/b/c", "/b/c"},
      {{"..", "x"}, "../x", "/trabajo/x"},
      {{"/", ".."}, "/", "/"},
      {{"a", "..", ".."}, "..", "/trabajo"},
      {{"/a/", "/b/"}, "/a/b/", "/b"},
      {{"a//b", "./c"}, "a/b/c", "/trabajo/aqui/a/b/c"},
  };
  for (const auto& c : casos) {
    std::string nombre;
    for (const auto& p : c.partes) nombre += "[" + p + "]";
    SCOPED_TRACE(nombre);
    EXPECT_EQ(unir(c.partes), c.unida);
    EXPECT_EQ(resolver(c.partes, "/trabajo/aqui"), c.resuelta);
  }
  // A relative working folder leaves a relative answer.
  EXPECT_EQ(resolver({"a"}, "rel"), "rel/a");
  // From rel, .. removes the only name and leaves . rather than an empty string.
  EXPECT_EQ(resolver({".."}, "rel"), ".");
}

}  // namespace
}  // namespace tolvenar::shell::rutas
