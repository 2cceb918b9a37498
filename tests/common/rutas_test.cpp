#include "common/rutas.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "apoyo/apoyo.h"

namespace tolvenar {
namespace {

TEST(RutaATexto, QuitaSoloElPrefijoExtendidoDelPrincipio) {
  struct Caso {
    const char* nombre;
    std::string ruta;
    std::string esperado;
  };
  // Only a complete four-character prefix at position 0 is removed, and only once. A doubled
  // prefix keeps its second copy, and a prefix in the middle or a truncated one stays as it is.
  const Caso casos[] = {
      {"prefijo y unidad", R"(\\?\C:\Datos)", R"(C:\Datos)"},
      {"solo el prefijo", R"(\\?\)", ""},
      {"prefijo en medio", R"(C:\a\\?\b)", R"(C:\a\\?\b)"},
      {"vacia", "", ""},
      {"prefijo doble: se quita uno", R"(\\?\\\?\x)", R"(\\?\x)"},
      {"prefijo incompleto", R"(\\?)", R"(\\?)"},
      {"ruta posix", "/home/ana/.local/share", "/home/ana/.local/share"},
      {"utf-8 intacto", "/datos/año/canción", "/datos/año/canción"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto texto = ruta_a_texto(std::filesystem::path(c.ruta));
    EXPECT_EQ(texto, c.esperado);
    EXPECT_EQ(texto.size(), c.esperado.size());
  }
}

// Sets or unsets one variable for the test's scope.
class VariableTemporal {
 public:
  // The earlier value is saved before any change. A null valor unsets the variable instead of
  // setting it.
  VariableTemporal(const char* nombre, const char* valor) : nombre_(nombre) {
    if (const char* previo = std::getenv(nombre)) previo_ = previo;
    if (valor) ::setenv(nombre, valor, 1);
    else ::unsetenv(nombre);
  }
  // A variable that was absent before is unset again rather than left empty.
  ~VariableTemporal() {
    if (previo_) ::setenv(nombre_, previo_->c_str(), 1);
    else ::unsetenv(nombre_);
  }

 private:
  const char* nombre_;
  std::optional<std::string> previo_;
};

TEST(CarpetaDatos, EsLaCarpetaDeDatosDelUsuarioConElIdentificador) {
  pruebas::CarpetaTemporal base;
  VariableTemporal xdg("XDG_DATA_HOME", base.ruta().c_str());
  auto app = shell::crear_app({"dev.kovaltis.tolvenar", "Tolvenar", std::nullopt});
  auto texto = carpeta_datos(app);
  ASSERT_TRUE(texto.has_value()) << texto.error();
  // With XDG_DATA_HOME set to base, the data folder is base followed by the app identifier.
  EXPECT_EQ(*texto, (base.ruta() / "dev.kovaltis.tolvenar").string());
}

TEST(CarpetaDatos, PasaElErrorDelShellSinCambiarlo) {
  // With neither XDG_DATA_HOME nor HOME set, the shell finds no data folder. carpeta_datos must
  // return that very error.
  VariableTemporal xdg("XDG_DATA_HOME", nullptr);
  VariableTemporal home("HOME", nullptr);
  auto app = shell::crear_app({"dev.kovaltis.tolvenar", "Tolvenar", std::nullopt});
  auto esperado = app.carpeta_datos_app();
  ASSERT_FALSE(esperado.has_value());
  auto texto = carpeta_datos(app);
  ASSERT_FALSE(texto.has_value());
  EXPECT_EQ(texto.error(), esperado.error());
}

}  // namespace
}  // namespace tolvenar
