/*
 * Hands the command line to Run and exits with its status.
 */
#include "server/startup.h"

int main(int argc, char** argv) { return inkfold::server::Run(argc, argv); }
