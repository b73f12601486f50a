#pragma once

#include "wm4/Wm4ColorRGB.h"
