/*
 * Converts Qt's logical geometry into the physical-pixel JSON that pages receive, by multiplying
 * by a screen's scale factor and rounding. It also picks a light or dark theme from a widget's
 * palette. monitor is built from the position and size helpers, and the point lookup reuses
 * monitor for the screen it finds.
 */
#include "platform/shell/qt/modulos/geometria.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace tolvenar::shell {

namespace {
// Rounds half away from zero, so 101 logical pixels at scale 1.5 give 151.5, answered as 152.
long long fisico(int logico, double escala) { return std::llround(logico * escala); }
}  // namespace

JsonOrdenado posicion_fisica(QPoint punto, double escala) {
  return {{"x", fisico(punto.x(), escala)}, {"y", fisico(punto.y(), escala)}};
}

JsonOrdenado tamano_fisico(QSize tamano, double escala) {
  return {{"width", fisico(tamano.width(), escala)}, {"height", fisico(tamano.height(), escala)}};
}

JsonOrdenado monitor(const QScreen& pantalla) {
  double escala = pantalla.devicePixelRatio();
  QRect todo = pantalla.geometry();
  QRect util = pantalla.availableGeometry();
  return {{"name", pantalla.name().toStdString()},
          {"size", tamano_fisico(todo.size(), escala)},
          {"position", posicion_fisica(todo.topLeft(), escala)},
          {"workArea", {{"position", posicion_fisica(util.topLeft(), escala)}, {"size", tamano_fisico(util.size(), escala)}}},
          {"scaleFactor", escala}};
}

JsonOrdenado monitor_en_punto_fisico(double x, double y) {
  for (auto* p : QGuiApplication::screens()) {
    double e = p->devicePixelRatio();
    QRect g = p->geometry();
    // Each screen is scaled by its own ratio: a screen at logical x 1920 with ratio 2 starts at
    // physical 3840. Right and bottom edges are excluded, so a point on a shared edge goes to the
    // screen that starts there.
    double izq = g.x() * e, arriba = g.y() * e;
    if (x >= izq && x < izq + g.width() * e && y >= arriba && y < arriba + g.height() * e) return monitor(*p);
  }
  return nullptr;
}

std::string tema(const QWidget& widget) {
  const QPalette& paleta = widget.palette();
  return paleta.color(QPalette::Window).lightness() < paleta.color(QPalette::WindowText).lightness() ? "dark" : "light";
}

}  // namespace tolvenar::shell
