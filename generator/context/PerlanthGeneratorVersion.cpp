#include "generator/context/PerlanthGeneratorVersion.h"

KX_DEFINE_LIBRARY_VERSION(PerlanthGenerator::Version, 4, 1, 24, 7186, "9a016eff14406b1e", 2026, 2)
