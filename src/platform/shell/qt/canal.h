#pragma once
// The callback channel: how the shell calls back into a page (events, menu
// actions). A page registers a function with `__TOLVENAR__.core.abrirCanal`
// and passes the id it gets to a command; the shell later calls that id with
// a JSON payload. Event loop only.

#include <cstdint>
#include <functional>
#include <vector>
#include <string_view>

namespace tolvenar::shell {

class VentanaQt;

// Runs the page's callback `id` with `json` (a JSON text) in the page's main
// world. An id the page never registered (or has dropped) does nothing. A
// payload that is not valid JSON is not sent.
// `documento` names the document (a frame's) it is meant for; empty is the
// window's top document.
void llamar_callback(VentanaQt& ventana, std::uint64_t id, std::string_view json, std::string_view documento = {});

// Delivers the event `evento` with `carga` (a JSON text the shell wrote) to
// the page's callbacks `ids`, in one script run: each gets
// {event, id, payload}. `al_terminar`, when given, is called once the page
// ran it, or dropped unrun when the page went first.
void entregar_evento(VentanaQt& ventana, std::string_view documento, const std::vector<std::uint64_t>& ids,
                     std::string_view evento, std::string_view carga, std::function<void()> al_terminar = {});

}  // namespace tolvenar::shell
