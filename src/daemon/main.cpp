/*
 * Passes the command line to Daemon::main and returns its result as the exit status.
 */
#include "daemon/Daemon.h"

int main(int argc, char** argv) {
    return Daemon::main(argc, argv);
}
