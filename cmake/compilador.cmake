# Which compilers can build the project, said once at configure time instead
# of as dozens of errors deep in the build. The sources use std::expected and
# std::source_location; GCC 12 with its own libstdc++ has both, while clang 14
# over that same libstdc++ does not see <expected> (its concepts level is too
# old for the header) and so fails in most files.
include(CheckCXXSourceCompiles)

set(_tolvenar_prueba_compilador [=[
#include <expected>
#include <source_location>
std::expected<int, int> f() { return std::unexpected(1); }
int main() { return (f() ? 0 : f().error()) + static_cast<int>(std::source_location::current().line() == 0); }
]=])
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles("${_tolvenar_prueba_compilador}" TOLVENAR_COMPILADOR_VALIDO)
unset(CMAKE_REQUIRED_QUIET)

# Lines that begin with a blank are printed as they are, not re-wrapped.
set(_tolvenar_compiladores
  " Compilers that can build it: GCC 12 or newer (Debian 12's g++ is one).\n"
  " Clang 14 cannot. Configure a fresh build folder with -DCMAKE_CXX_COMPILER=g++-12.")
if(NOT TOLVENAR_COMPILADOR_VALIDO)
  message(FATAL_ERROR
    "Tolvenar cannot be built with ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}.\n"
    " ${CMAKE_CXX_COMPILER} lacks C++23's std::expected or std::source_location.\n"
    ${_tolvenar_compiladores})
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 12)
  message(FATAL_ERROR "Tolvenar cannot be built with GCC ${CMAKE_CXX_COMPILER_VERSION}.\n" ${_tolvenar_compiladores})
endif()
message(STATUS "Compiler: ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}, which can build Tolvenar (GCC 12 or newer can; clang 14 cannot)")
