#include "platform/procesos/arbol.h"

#include <algorithm>
#include <unordered_map>

namespace tolvenar::procesos {

// Breadth first from the roots over the parent links; a process that leaves
// its parent's session or group is still a descendant while its parent lives.
std::vector<Huella> descendientes(const std::vector<ProcesoVisto>& tabla, std::span<const uint32_t> raices) {
  std::unordered_multimap<uint32_t, const ProcesoVisto*> por_padre;
  for (const auto& p : tabla) por_padre.emplace(p.padre, &p);
  std::vector<uint32_t> pendientes(raices.begin(), raices.end());
  std::vector<Huella> hallados;
  while (!pendientes.empty()) {
    uint32_t padre = pendientes.back();
    pendientes.pop_back();
    auto [desde, hasta] = por_padre.equal_range(padre);
    for (auto it = desde; it != hasta; ++it) {
      const ProcesoVisto& hijo = *it->second;
      // A pid seen twice would only mean a cycle in a torn read of /proc.
      bool visto = std::any_of(hallados.begin(), hallados.end(), [&](const Huella& h) { return h.pid == hijo.pid; });
      if (visto || hijo.pid == padre) continue;
      if (!hijo.zombi) hallados.push_back({hijo.pid, hijo.inicio});
      pendientes.push_back(hijo.pid);
    }
  }
  return hallados;
}

}  // namespace tolvenar::procesos
