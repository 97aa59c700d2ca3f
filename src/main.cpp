/*
 * Process entry point; the exit code is whatever velk::host::Main returns.
 */
#include "host/run.h"

int main(int argc, char** argv) { return velk::host::Main(argc, argv); }
