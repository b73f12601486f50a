#include "core/launchCli.h"

int main() { return launchCli(); }
