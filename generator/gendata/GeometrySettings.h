#pragma once
// The geometry settings record lives with the blob format in the streaming core.
#include "skimwaveCore/zqGeometrySettings.h"
