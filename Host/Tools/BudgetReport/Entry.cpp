/*
 * Hands the command line to BudgetReportMain and exits with its status.
 */
#include "BudgetReport.h"

int main(int Argc, char **Argv) { return Tools::BudgetReportMain(Argc, Argv); }
