#pragma once
// A standard stream (1 or 2) sent to a file until scope exit, so a test reads
// what the code under test wrote there and the run's output stays readable.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "apoyo/apoyo.h"

namespace tolvenar::pruebas {

class CapturaFd {
 public:
  // `vaciar` runs before the stream changes hands and before each reading:
  // where a writer of its own queues what goes out, it lets the queue out.
  explicit CapturaFd(int fd, std::function<void()> vaciar = {}) : fd_(fd), vaciar_(std::move(vaciar)) {
    soltar();
    ruta_ = carpeta_.ruta() / "capturado";
    escribir_archivo(ruta_, "");
    int destino = ::open(ruta_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    guardado_ = ::dup(fd_);
    ::dup2(destino, fd_);
    ::close(destino);
  }
  ~CapturaFd() {
    soltar();
    ::dup2(guardado_, fd_);
    ::close(guardado_);
  }
  CapturaFd(const CapturaFd&) = delete;
  CapturaFd& operator=(const CapturaFd&) = delete;
  [[nodiscard]] std::string texto() const {
    if (vaciar_) vaciar_();
    return leer_archivo(ruta_);
  }

 private:
  void soltar() const {
    if (vaciar_) vaciar_();
    std::fflush(nullptr);
  }

  int fd_;
  std::function<void()> vaciar_;
  int guardado_ = -1;
  CarpetaTemporal carpeta_;
  std::filesystem::path ruta_;
};

}  // namespace tolvenar::pruebas
