/*
 * Preloaded by the runner (LD_PRELOAD) into the program and into its peer:
 * notes every TCP connect to 127.0.0.1 on the ports it is told, when it
 * started and how it ended, so that the start-up row can tell the part a
 * program owns from the pauses of its readiness wait. Both sides probe with
 * a non-blocking connect: the result comes later, from a second connect
 * (Qt) or from getsockopt(SO_ERROR) (Asio, libuv).
 *
 *   TOLVENAR_SONDEOS_ARCHIVO  file the lines are appended to
 *   TOLVENAR_SONDEOS_PUERTOS  ports, comma-separated (default 3210,3211)
 *
 * One line per event, written with a single append so that threads and
 * processes never interleave: "<pid> <epoch ms> <port> inicio|ok|<errno>".
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_FD 65536

static int (*connect_real)(int, const struct sockaddr*, socklen_t);
static int (*getsockopt_real)(int, int, int, void*, socklen_t*);
/* The watched port of a descriptor whose connect is under way, else 0. */
static unsigned short pendiente[MAX_FD];

static int puerto_vigilado(const struct sockaddr* a, socklen_t largo) {
  if (!a || largo < (socklen_t)sizeof(struct sockaddr_in) || a->sa_family != AF_INET) return 0;
  const struct sockaddr_in* in = (const struct sockaddr_in*)(const void*)a;
  if (in->sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return 0;
  int puerto = ntohs(in->sin_port);
  const char* lista = getenv("TOLVENAR_SONDEOS_PUERTOS");
  if (!lista) lista = "3210,3211";
  for (const char* p = lista; *p;) {
    char* fin = NULL;
    long n = strtol(p, &fin, 10);
    if (fin == p) break;
    if (n == puerto) return puerto;
    p = *fin == ',' ? fin + 1 : fin;
  }
  return 0;
}

static void anotar(int puerto, const char* que) {
  const char* ruta = getenv("TOLVENAR_SONDEOS_ARCHIVO");
  if (!ruta) return;
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  char linea[128];
  int n = snprintf(linea, sizeof linea, "%ld %.3f %d %s\n", (long)getpid(),
                   (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6, puerto, que);
  int fd = open(ruta, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (n > 0) (void)!write(fd, linea, (size_t)n);
  close(fd);
}

static void anotar_resultado(int puerto, int error) {
  char texto[16];
  if (error == 0) {
    anotar(puerto, "ok");
    return;
  }
  snprintf(texto, sizeof texto, "%d", error);
  anotar(puerto, texto);
}

int connect(int fd, const struct sockaddr* a, socklen_t largo) {
  if (!connect_real) connect_real = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
  int puerto = fd >= 0 && fd < MAX_FD ? puerto_vigilado(a, largo) : 0;
  if (puerto && !pendiente[fd]) anotar(puerto, "inicio");
  int r = connect_real(fd, a, largo);
  int error = errno;
  if (puerto) {
    if (r == 0 || error == EISCONN) {
      anotar_resultado(puerto, 0);
      pendiente[fd] = 0;
    } else if (error == EINPROGRESS || error == EALREADY || error == EINTR) {
      pendiente[fd] = (unsigned short)puerto;
    } else {
      anotar_resultado(puerto, error);
      pendiente[fd] = 0;
    }
  }
  errno = error;
  return r;
}

int getsockopt(int fd, int nivel, int opcion, void* valor, socklen_t* largo) {
  if (!getsockopt_real)
    getsockopt_real = (int (*)(int, int, int, void*, socklen_t*))dlsym(RTLD_NEXT, "getsockopt");
  int r = getsockopt_real(fd, nivel, opcion, valor, largo);
  int error = errno;
  if (r == 0 && nivel == SOL_SOCKET && opcion == SO_ERROR && fd >= 0 && fd < MAX_FD && pendiente[fd] && valor) {
    int resultado = *(int*)valor;
    if (resultado != EINPROGRESS && resultado != EALREADY) {
      anotar_resultado(pendiente[fd], resultado);
      pendiente[fd] = 0;
    }
  }
  errno = error;
  return r;
}
