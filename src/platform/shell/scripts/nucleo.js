// nucleo
