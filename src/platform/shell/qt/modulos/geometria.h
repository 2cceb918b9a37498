#pragma once
// Positions, sizes and monitors in the form pages get them: physical pixels
// (Qt's device-independent pixels times the scale factor), rounded.

#include <QPoint>
#include <QSize>

#include <string>

#include "platform/shell/qt/argumentos.h"

class QScreen;
class QWidget;

namespace tolvenar::shell {

[[nodiscard]] JsonOrdenado posicion_fisica(QPoint punto, double escala);  // {x, y}
[[nodiscard]] JsonOrdenado tamano_fisico(QSize tamano, double escala);    // {width, height}
// {name, size, position, workArea: {position, size}, scaleFactor}
[[nodiscard]] JsonOrdenado monitor(const QScreen& pantalla);
// The monitor holding the physical point, or null.
[[nodiscard]] JsonOrdenado monitor_en_punto_fisico(double x, double y);
// "dark" when the widget's window colour is darker than its text, else "light".
[[nodiscard]] std::string tema(const QWidget& widget);

}  // namespace tolvenar::shell
