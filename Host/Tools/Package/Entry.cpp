/*
 * Hands the command line to FwpackMain and returns its status.
 */
#include "Fwpack.h"

int main(int argc, char **argv) { return FwpackMain(argc, argv); }
