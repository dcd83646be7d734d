/*
 * Hands the command line to Main and returns its exit status.
 */
#include "tool/Cli.h"

int main(int argc, char** argv) { return cardble::tool::Main(argc, argv); }
