// The vector export solver's roads that end before rendering (SolverRoads.h: the job information and
// job data roads every export solver shares), and the values it refuses. The raster export solver is
// held to the same shared roads; the geometric export's run in its own folder's tests.

#include <gtest/gtest.h>

#include <string>

#include "jobrenderer/solvers/TaskwellSolverRasterExport.h"
#include "jobrenderer/solvers/TaskwellSolverVectorialExport.h"
#include "jobrenderer/solvers/tests/SolverRoads.h"

namespace {

using solverroads::missingInformation;
using solverroads::Road;
using solverroads::unreadableJobData;

// Names an output format, a resolution and a full viewpoint, so the raster tests can hand the
// shared road builders a whole job and let each road spoil one part of the delivery.
const std::string kRasterJob =
    R"([{"outputs":[{"format":"png","resolution":{"width":4,"height":4},"viewpoint":{)"
    R"("location":[0,0,0],"dvector":[0,0,-1],"uvector":[0,1,0],"umin":-1,"umax":1,"rmin":-1,"rmax":1}}]}])";

class VectorSolverRoads : public solverroads::SolverRoads {
protected:
    // Hides the base method to give the factory a default: roads run on the vector solver unless a
    // test passes another factory, as the two raster tests do.
    void run(const Road& road, SolverFactory create = tq::solvers::createVectorialExportSolver) {
        SolverRoads::run(road, create);
    }
};

TEST_F(VectorSolverRoads, FailuresBeforeRendering) {
    const std::string job =
        R"([{"outputs":[{"format":"svg","arealayers":[],"page":{"width":210,"height":297},"viewpoint":{)"
        R"("location":[0,0,0],"dvector":[0,0,-1],"uvector":[0,1,0],"umin":-1,"umax":1,"rmin":-1,"rmax":1}}]}])";
    for (const Road& road : missingInformation(job)) run(road);
    for (const Road& road : unreadableJobData(job, prefix())) run(road);
    // The first road announces 48, the exact length in bytes of its payload, so the refusal comes
    // from the format png and not from a length that disagrees. The second leaves 0, to be filled
    // in by the loop below.
    const Road roads[] = {
        {"a refused format", R"([{"outputs":[{"format":"png","arealayers":[]}]}])", 48, true, "",
         "FailToParsePayload", "Failed to load job export parameters",
         "Received an incorrect job: the value of 'format' must be svg, svgz or pdf"},
        {"a page over the memory limit",
         R"([{"outputs":[{"format":"pdf","arealayers":[],"page":{"width":2000,)"
         R"("height":2000},"viewpoint":{"location":[0,0,0],"dvector":[0,0,-1],"uvector":[0,1,0],"umin":-1,)"
         R"("umax":1,"rmin":-1,"rmax":1}}]}])",
         0, true, "", "FailToParsePayload", "Failed to load job export parameters",
         "Received an incorrect job: the value of 'page' needs "},
    };
    // Taken by value because the table is const and the announced length may be changed before the
    // run.
    for (Road road : roads) {
        // An announced length of 0 beside a payload means the payload's own size; an empty payload
        // would keep its 0.
        if (road.announced == 0 && !road.payload.empty()) road.announced = road.payload.size();
        run(road);
    }
}

TEST_F(VectorSolverRoads, RasterSolverRefusesMissingInformationBeforeTheJobData) {
    for (const Road& road : missingInformation(kRasterJob)) run(road, tq::solvers::createRasterExportSolver);
}

TEST_F(VectorSolverRoads, RasterSolverReadsTheJobDataAsTheVectorSolver) {
    for (const Road& road : unreadableJobData(kRasterJob, prefix()))
        run(road, tq::solvers::createRasterExportSolver);
}

}  // namespace
