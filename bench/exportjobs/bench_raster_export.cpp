// The raster export job against bare GL, libpng and libjpeg (bench_raster_output.cpp):
//
//     benchRasterExport [--triangles=1000000|20000000] [--rounds=N] [--build=DIR] [--cpus=N] [--memory=MB]
//
// Exits 1 when a path fails, 2 on wrong arguments, 3 on a missed target (kxBenchTargets.h).
#include "bench_raster_output.h"

int main(int argc, char** argv) { return rasterBench(argc, argv); }
