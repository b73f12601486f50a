#pragma once
// What the streaming geometry library reads of the streaming core (libskimwaveCore), in one place:
//   zq::zqBuildProperties     build, project and geometry-pool ids, unit and normal format of a build
//   zq::SourceModelInfoCache  the source-model keys of a build, indexed by source-model build id
//   zq::GeometryDriverHelper  scene objects read from and written to devices and files
//   zq::NormalFormat          normal encodings; NormalFormatInvalid (4) asks for no conversion
//   zq::zqMirror::sUtf8HighResMirrorFileExt  extension of a high-definition geometry file

#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/zqBuildProperties.h"
#include "skimwaveCore/zqMirror.h"
#include "skimwaveCore/zqNormalFormat.h"
#include "skimwaveCore/zqSourceModelInfoCache.h"
