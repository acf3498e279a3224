/*
 * Entry point of the launcher executable; run_launcher's result becomes the exit code.
 */
#include "app/launcher.h"

int main(int argc, char** argv) { return pw::run_launcher(argc, argv); }
