#pragma once
// A window of the shell: a top-level widget that hosts one web view.

#include <QWidget>

#include <string>

#include "platform/shell/qt/nucleo_qt.h"

class QWebEngineView;

namespace tolvenar::shell {

class VentanaQt : public QWidget {
  Q_OBJECT
 public:
  VentanaQt(NucleoQt& nucleo, std::string etiqueta);
  [[nodiscard]] const std::string& etiqueta() const { return etiqueta_; }
  [[nodiscard]] QWebEngineView* vista() const { return vista_; }
  void cargar(const ConstructorVentana::Ajustes& ajustes);

 protected:
  void closeEvent(QCloseEvent* evento) override;

 private:
  NucleoQt& nucleo_;
  std::string etiqueta_;
  QWebEngineView* vista_ = nullptr;
};

[[nodiscard]] VentanaQt* ventana_qt(NucleoQt& n, std::string_view etiqueta);

}  // namespace tolvenar::shell
