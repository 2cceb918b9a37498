// POSIX threads only: the one place where the runtime chooses a stack size.
#if !defined(__unix__)
#error "hilo_posix.cpp is the POSIX form; Windows needs one of its own"
#endif

#include "platform/base/runtime/hilo.h"

#include <pthread.h>

#include <exception>
#include <string>

#include "platform/base/sistema/sistema.h"

namespace tolvenar::runtime {
namespace {

// Shared by the caller and the new thread. It lives on the caller's stack, which stays valid
// because ejecutar_en_hilo joins before returning. An empty fallo means the work succeeded.
struct Trabajo {
  std::string nombre;
  std::function<void()> cuerpo;
  std::string fallo;
};

// Thread entry point. It catches every exception, so none escapes into pthread's start routine,
// and records the exception's text for the caller.
void* arrancar(void* p) {
  auto* t = static_cast<Trabajo*>(p);
  // Linux limits thread names to 15 bytes.
  (void)pthread_setname_np(pthread_self(), t->nombre.substr(0, 15).c_str());
  try {
    t->cuerpo();
  } catch (const std::exception& e) {
    t->fallo = e.what();
  } catch (...) {
    t->fallo = "unknown failure";
  }
  return nullptr;
}

}  // namespace

std::expected<void, std::string> ejecutar_en_hilo(std::string_view nombre, size_t pila, std::function<void()> trabajo) {
  Trabajo t{std::string(nombre), std::move(trabajo), {}};
  pthread_attr_t atributos;
  if (int e = pthread_attr_init(&atributos); e != 0) return std::unexpected(sistema::texto_errno(e));
  // If setting the stack size fails, pthread_create is skipped, but the attributes are still
  // destroyed on the line below.
  int e = pthread_attr_setstacksize(&atributos, pila);
  pthread_t hilo{};
  if (e == 0) e = pthread_create(&hilo, &atributos, arrancar, &t);
  pthread_attr_destroy(&atributos);
  if (e != 0) return std::unexpected(sistema::texto_errno(e));
  // The join must come before t.fallo is read. It ends the thread's use of t and makes its write
  // to t.fallo visible here.
  if (int j = pthread_join(hilo, nullptr); j != 0) return std::unexpected(sistema::texto_errno(j));
  if (!t.fallo.empty()) return std::unexpected("the thread ended with a failure: " + t.fallo);
  return {};
}

}  // namespace tolvenar::runtime
