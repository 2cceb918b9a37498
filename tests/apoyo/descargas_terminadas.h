#pragma once
// Test programs that abandon downloads wait, before they exit, for those
// downloads' threads to end: a process that exits under a thread still in
// curl races the leak checker's report against that thread's own exit.

#include <gtest/gtest.h>

#include <chrono>

#include "apoyo/apoyo.h"
#include "platform/actualizador/descarga.h"

namespace tolvenar::pruebas {

class DescargasTerminadas : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_TRUE(esperar_hasta([] { return actualizador::descargas_en_marcha() == 0; }, std::chrono::seconds(15)))
        << actualizador::descargas_en_marcha() << " download threads still running";
  }
};

}  // namespace tolvenar::pruebas
