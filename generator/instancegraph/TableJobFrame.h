#pragma once

// The frame that writes a build's document, anchor, annotation, configuration and statistics tables
// as nine independent jobs (tq::PgTableBuilderJob 0 to 8) on the build's concurrent pool.
//
// A free thread always takes one job, the highest value first, so on a one-thread pool (which runs
// them on the calling thread) job 8 comes first and job 0 last. A job that fails cancels the jobs'
// notifier: the jobs not yet started never start and the run is reported as failed. Each job writes
// its own tables, result slot and statistics map; the frame merges the maps on the calling thread.

#include <cstdint>
#include <functional>
#include <utility>

#include "base/kxCancelInterface.h"
#include "generator/PgTableBuilderJob.h"
#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxVariant.h"

namespace tq::server::instancegraph {

// Duration in milliseconds (0 when the job was dropped or failed) and the job's statistics.
using TableJobResult = std::pair<int64_t, kx::kxVariant::kxVariantMapImpl>;

// Body of one job: called once per job value, on a pool thread, with the cancel interface of the
// run (ask it; call cancel() on failure).
using TableJobFunction = std::function<TableJobResult(PgTableBuilderJob, kx::kxCancelInterface&)>;

// Runs the nine jobs. pool null: the process-wide pool. parent (may be null) is the build's progress
// updater, asked for cancellation. True when every job ran and nothing cancelled the run: then each
// job's statistics are merged into statistics (existing values kept) and ten rows are appended to
// timing ("Post instanciation // jobs" with the total, then "     // <job name>" per job, in job
// order). False: neither happens.
bool RunConcurrentTableJobs(kx::ConcurrentPool* pool, const kx::kxCancelInterfaceReadOnly* parent,
                            kx::AsciiTableBuilder& timing, kx::kxVariant::kxVariantMapImpl& statistics,
                            const TableJobFunction& job);

}  // namespace tq::server::instancegraph
