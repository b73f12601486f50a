/*
 * Hands control to launchCli and returns its result as the exit code.
 */
#include "cli/launchCli.h"

int main() { return launchCli(); }
