/*
 * Passes the command line to RunVaultrax, which performs the run.
 */
#include "driver/run_sequence.h"

int main(int argc, char** argv) { vaultrax::RunVaultrax(argc, argv); }
