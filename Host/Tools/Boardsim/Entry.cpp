/*
 * Passes the command line unchanged to BoardsimMain and returns its status.
 */
#include "Boardsim.h"

int main(int Argc, char **Argv) { return Tools::BoardsimMain(Argc, Argv); }
