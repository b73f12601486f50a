#pragma once
// libjpeg's header uses FILE and size_t without declaring them: include it through this header.

// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
