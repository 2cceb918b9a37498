/* Asks an X window to close the way a window manager does when the user
 * clicks its close button: a WM_PROTOCOLS client message carrying
 * WM_DELETE_WINDOW. xdotool has no such command; its windowkill destroys the
 * client's connection instead, which no program can intercept.
 *
 * Usage: cerrar_ventana <window id, decimal or 0x-hex>
 * Exit: 0 sent, 1 bad usage, 2 no display, 3 the window does not exist. */

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

static int ventana_inexistente = 0;

static int al_error_x(Display* pantalla, XErrorEvent* error) {
  (void)pantalla;
  if (error->error_code == BadWindow) ventana_inexistente = 1;
  return 0;
}

static int leer_ventana(const char* texto, Window* ventana) {
  char* fin = NULL;
  errno = 0;
  unsigned long valor = strtoul(texto, &fin, 0);
  if (errno != 0 || fin == texto || *fin != '\0' || valor == 0) return 0;
  *ventana = (Window)valor;
  return 1;
}

int main(int argc, char** argv) {
  Window ventana;
  if (argc != 2 || !leer_ventana(argv[1], &ventana)) {
    fprintf(stderr, "uso: %s <id de ventana>\n", argv[0]);
    return 1;
  }
  Display* pantalla = XOpenDisplay(NULL);
  if (pantalla == NULL) {
    const char* nombre = getenv("DISPLAY");
    fprintf(stderr, "cerrar_ventana: no se pudo abrir la pantalla X (DISPLAY=%s)\n", nombre ? nombre : "");
    return 2;
  }
  XSetErrorHandler(al_error_x);

  XEvent evento = {0};
  evento.xclient.type = ClientMessage;
  evento.xclient.window = ventana;
  evento.xclient.message_type = XInternAtom(pantalla, "WM_PROTOCOLS", False);
  evento.xclient.format = 32;
  evento.xclient.data.l[0] = (long)XInternAtom(pantalla, "WM_DELETE_WINDOW", False);
  evento.xclient.data.l[1] = CurrentTime;
  XSendEvent(pantalla, ventana, False, NoEventMask, &evento);
  /* XSync makes the server report a BadWindow before we claim success. */
  XSync(pantalla, False);
  XCloseDisplay(pantalla);
  if (ventana_inexistente) {
    fprintf(stderr, "cerrar_ventana: la ventana %s no existe\n", argv[1]);
    return 3;
  }
  return 0;
}
