#include "skimwaveCore/zqGeometrySettings.h"

#include "kxSystem/kxDataStream.h"

namespace zq {

bool GeometrySettings::write(kx::kxIoDevice& device) const {
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    stream << connexitythreshold << visibilityvoxelizationstep << dynamiclowdefvoxelizationstep
           << maxvoxelcount << maxobjsize << subgeometrylevel << backfaceculling << true << allowdynamiclowdef
           << allowstaticlowdef << minheuristicfordynamiclowdef << minheuristictoprioritizedynamiclowdef
           << minobjsizefordynamiclowdef << minobjsizeforstaticlowdef << normalformat << unit
           << tesselationsagmin << tesselationsagmax << tesselationanglemin << tesselationanglemax;
    return stream.good();
}

bool GeometrySettings::read(kx::kxIoDevice& device) {
    *this = GeometrySettings();
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    bool scratch = false;
    stream >> connexitythreshold >> visibilityvoxelizationstep >> dynamiclowdefvoxelizationstep >>
        maxvoxelcount >> maxobjsize >> subgeometrylevel >> backfaceculling >> scratch >> allowdynamiclowdef >>
        allowstaticlowdef >> minheuristicfordynamiclowdef >> minheuristictoprioritizedynamiclowdef >>
        minobjsizefordynamiclowdef >> minobjsizeforstaticlowdef >> normalformat >> unit >>
        tesselationsagmin >> tesselationsagmax >> tesselationanglemin >> tesselationanglemax;
    return stream.good();
}

}  // namespace zq
