#pragma once
// The raster half of benchExportJobs (bench_raster_output.cpp).

#include <string>

// 0 when the ratio keeps its target or the fixture is absent; resourcesFolder holds shaders_catalog.
int rasterHalf(int rounds, const std::string& resourcesFolder);
