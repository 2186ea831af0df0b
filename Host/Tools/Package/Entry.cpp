/*
 * Hands the command line to FwpackMain and exits with its status.
 */
#include "Fwpack.h"

int main(int Argc, char **Argv) { return Tools::FwpackMain(Argc, Argv); }
