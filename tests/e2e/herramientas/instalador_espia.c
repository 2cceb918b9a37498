// An installer for the updater's end-to-end test: it writes down what it
// was started with, then stays until the test lets it go.
//
//   $TOLVENAR_PRUEBA_INFORME/informe    its pid, then one line per open
//                                       descriptor ("fd N"), per argument
//                                       ("arg X") and per variable ("env X")
//   $TOLVENAR_PRUEBA_INFORME/terminar   created by the test: the installer ends
//
// The descriptors are listed first of all, before it opens anything but the
// listing itself, so the list is what it inherited. It never stays longer
// than two minutes, so a test that dies does not leave it behind for long.

#define _GNU_SOURCE
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { MAX_DESCRIPTORES = 1024 };

int main(int argc, char** argv) {
  int descriptores[MAX_DESCRIPTORES];
  int cuantos = 0;
  DIR* lista = opendir("/proc/self/fd");
  if (lista != NULL) {
    const int propio = dirfd(lista);
    for (struct dirent* e = readdir(lista); e != NULL; e = readdir(lista)) {
      if (e->d_name[0] == '.') continue;
      int fd = atoi(e->d_name);
      if (fd != propio && cuantos < MAX_DESCRIPTORES) descriptores[cuantos++] = fd;
    }
    closedir(lista);
  }

  const char* carpeta = getenv("TOLVENAR_PRUEBA_INFORME");
  if (carpeta == NULL) return 2;
  char provisional[4096], informe[4096], terminar[4096];
  snprintf(provisional, sizeof provisional, "%s/informe.tmp", carpeta);
  snprintf(informe, sizeof informe, "%s/informe", carpeta);
  snprintf(terminar, sizeof terminar, "%s/terminar", carpeta);
  FILE* f = fopen(provisional, "we");
  if (f == NULL) return 3;
  fprintf(f, "pid %d\n", (int)getpid());
  for (int i = 0; i < cuantos; ++i) fprintf(f, "fd %d\n", descriptores[i]);
  for (int i = 1; i < argc; ++i) fprintf(f, "arg %s\n", argv[i]);
  for (char** v = environ; *v != NULL; ++v) fprintf(f, "env %s\n", *v);
  if (fclose(f) != 0 || rename(provisional, informe) != 0) return 4;

  const struct timespec pausa = {0, 50 * 1000 * 1000};
  for (int i = 0; i < 2400 && access(terminar, F_OK) != 0; ++i) nanosleep(&pausa, NULL);
  return 0;
}
