/*
 * Tests the process-tree helpers. descendientes follows parent links from the given root pids
 * through a snapshot table and returns a Huella, the pid and its start time, for each descendant.
 * procesos_del_sistema reads the live table, and the last test checks that its own row matches
 * what the system calls report.
 */
#include "platform/procesos/arbol.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace tolvenar::procesos {
namespace {

// Builds a row whose group is its own pid and whose start time is 1000 + pid, so the inicio in
// each result is predictable.
ProcesoVisto p(uint32_t pid, uint32_t padre, uint32_t sesion = 1, bool zombi = false) {
  return ProcesoVisto{pid, padre, pid, sesion, 1000 + pid, zombi};
}

// Sorts the pids so results compare equal whatever order descendientes yields them in.
std::vector<uint32_t> pids(std::vector<Huella> h) {
  std::vector<uint32_t> v;
  for (const auto& x : h) v.push_back(x.pid);
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Descendientes, SigueLosPadresSinMirarGrupoNiSesion) {
  // 10 and 20 are two sidecars; 11 left the session of 10; 12 is a child of
  // 11; 13 has ended; 30 belongs to nobody of ours; 40 is a child of 13's.
  const std::vector<ProcesoVisto> tabla = {
      p(1, 0),  p(10, 1), p(20, 1), p(11, 10, 11), p(12, 11, 11), p(13, 10, 1, true),
      p(40, 13), p(21, 20), p(30, 1),
  };
  struct Caso {
    const char* nombre;
    std::vector<uint32_t> raices;
    std::vector<uint32_t> esperados;
  };
  // With root 10, the result has 11 (another session), 12 (child of 11) and 40: zombie 13 is left
  // out, but its child is not. Roots themselves are never in the result, and an unknown pid or no
  // roots gives nothing.
  const Caso casos[] = {
      {"todo el arbol de una raiz, otra sesion incluida; el zombi no, sus hijos si", {10}, {11, 12, 40}},
      {"dos raices", {10, 20}, {11, 12, 21, 40}},
      {"sin hijos", {30}, {}},
      {"un pid que no esta", {99}, {}},
      {"sin raices", {}, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(pids(descendientes(tabla, c.raices)), c.esperados);
  }
}

TEST(Descendientes, GuardaElInicioQueDistingueUnPidReusado) {
  const std::vector<ProcesoVisto> tabla = {p(10, 1), p(11, 10)};
  const uint32_t raiz[] = {10};
  // 1011 is 1000 + 11, the start time p() gave pid 11.
  EXPECT_EQ(descendientes(tabla, raiz), (std::vector<Huella>{{11, 1011}}));
}

TEST(ProcesosDelSistema, SeVeAsiMismoConSuPadreGrupoYSesion) {
  auto tabla = procesos_del_sistema();
  // pid_t is signed, so it is converted to match the table's uint32_t pids.
  auto propio = std::find_if(tabla.begin(), tabla.end(), [](const ProcesoVisto& v) { return v.pid == static_cast<uint32_t>(::getpid()); });
  ASSERT_NE(propio, tabla.end());
  EXPECT_EQ(propio->padre, static_cast<uint32_t>(::getppid()));
  EXPECT_EQ(propio->grupo, static_cast<uint32_t>(::getpgrp()));
  EXPECT_EQ(propio->sesion, static_cast<uint32_t>(::getsid(0)));
  EXPECT_GT(propio->inicio, 0u);
  EXPECT_FALSE(propio->zombi);
}

}  // namespace
}  // namespace tolvenar::procesos
