// fwpack's whole run, given its command line; the executable and the command-line fuzz
// target both call it.
#pragma once

int FwpackMain(int argc, char **argv);
