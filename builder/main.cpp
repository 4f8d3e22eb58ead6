/*
 * Hands the command line to the builder's shell, which never returns.
 */
#include "builder/shell.h"

int main(int argc, char** argv) { RunBuilder(argc, argv); }
