#pragma once
// The raster export figures (bench_raster_output.cpp): the raster job's outputs against bare GL,
// libpng and libjpeg doing the same work, on a generated build.

#include <string>

// Arguments: --triangles=N (1000000 or 20000000; default 1000000), --rounds=N, --build=DIR (the
// generated build's folder, reused when it holds the same shape), --cpus=N (the job's CPUs, default
// 4), --memory=MB (the job's memory limit, default 2048). Exit codes of kxBenchTargets.h.
int rasterBench(int argc, char** argv);

// The raster half of benchExportJobs: rasterBench at 1 M triangles with rounds rounds.
int rasterHalf(int rounds, const std::string& resourcesFolder);
