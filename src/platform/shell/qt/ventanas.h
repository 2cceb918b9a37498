#pragma once
// A window of the shell: a top-level widget that hosts one web view.

#include <QWidget>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell/qt/shell_qt.h"

class QWebEngineView;

namespace tolvenar::shell {

class VentanaQt : public QWidget {
  Q_OBJECT
 public:
  VentanaQt(ShellQt& qt, std::string etiqueta);
  // A window destroyed without a close (its owner deleted it) still lets
  // its page go.
  ~VentanaQt() override;
  [[nodiscard]] const std::string& etiqueta() const { return etiqueta_; }
  [[nodiscard]] QWebEngineView* vista() const { return vista_; }
  void cargar(const ConstructorVentana::Ajustes& ajustes);

 protected:
  // Each also reaches the page listeners of this window as a window event.
  void closeEvent(QCloseEvent* evento) override;
  void resizeEvent(QResizeEvent* evento) override;
  void moveEvent(QMoveEvent* evento) override;
  void changeEvent(QEvent* evento) override;

 private:
  void avisar(std::string_view evento, const nlohmann::ordered_json& carga);
  // The scale factor and theme last seen, so that only a change is told.
  void revisar_escala_y_tema();

  ShellQt& qt_;
  std::string etiqueta_;
  QWebEngineView* vista_ = nullptr;
  bool cerrada_ = false;  // the page already left with the close
  double escala_ = 0;
  std::string tema_;
};

[[nodiscard]] VentanaQt* ventana_qt(ShellQt& n, std::string_view etiqueta);

}  // namespace tolvenar::shell
