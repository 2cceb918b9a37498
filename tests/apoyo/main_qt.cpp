// The main of the test programs that build the Qt shell. Like the program,
// they end without tearing the web engine down: its threads outlive the
// tests, and running Qt's static destructors under them crashes at exit.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int resultado = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(resultado);
}
