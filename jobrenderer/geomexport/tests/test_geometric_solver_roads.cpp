// The geometric export solver's roads that end before any set-up, on the table every export solver
// shares (jobrenderer/solvers/tests/SolverRoads.h): the job information checked before the job data,
// then the job data read as the raster and vector exports read theirs.

#include <gtest/gtest.h>

#include <string>

#include "jobrenderer/geomexport/TaskwellSolverGeometricExport.h"
#include "jobrenderer/solvers/tests/SolverRoads.h"

namespace {

using solverroads::Road;

const std::string kJob = R"([{"resultname":"part","outputs":[{"3dformat":"glb"}]}])";

class GeometricSolverRoads : public solverroads::SolverRoads {};

TEST_F(GeometricSolverRoads, MissingInformationBeforeTheJobData) {
    for (const Road& road : solverroads::missingInformation(kJob))
        run(road, tq::solvers::createGeometricExportSolver);
}

TEST_F(GeometricSolverRoads, JobDataReadAsTheOtherExports) {
    for (const Road& road : solverroads::unreadableJobData(kJob, prefix()))
        run(road, tq::solvers::createGeometricExportSolver);
}

}  // namespace
