/*
 * Queues the enum values from JsonPartMdDocAnchors up to J_Count, maps the given job function over
 * them on a pool and then, back on the calling thread, reports what came out. The jobs share the
 * notifier, through which a cancellation by the parent or by one job reaches the others.
 * Statistics and timing stay untouched until the run is known to have succeeded.
 */
#include "generator/instancegraph/TableJobFrame.h"

#include <vector>

#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq::server::instancegraph {

bool RunConcurrentTableJobs(kx::ConcurrentPool* pool, const kx::kxCancelInterfaceReadOnly* parent,
                            kx::AsciiTableBuilder& timing, kx::kxVariant::kxVariantMapImpl& statistics,
                            const TableJobFunction& job) {
    std::vector<PgTableBuilderJob> jobs;
    for (int32_t value = JsonPartMdDocAnchors; value < J_Count; ++value) {
        jobs.push_back(static_cast<PgTableBuilderJob>(value));
    }
    // Carries cancellation only: the jobs report no progress of their own.
    kx::kxProgressNotifierCancelSupportOnly notifier;
    notifier.setParentCancelInterface(parent);
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    if (pool == nullptr) {
        pool = kx::concurrent::GetConcurrentPool();
    }

    std::vector<TableJobResult> results;
    const auto functor = [&job](PgTableBuilderJob value, kx::kxProgressNotifierInterface& cancel) {
        return job(value, cancel);
    };
    // One job per take; the pool takes them from the end of the list.
    const bool finished = kx::concurrent::Map(jobs, results, functor, 1, pool, &notifier);
    // Both tests are needed: a job that starts after a cancellation may return an empty result
    // without reporting an error, and then the notifier is what tells the run was cut short.
    if (!finished || notifier.shouldCancel()) {
        return false;
    }

    timing << "Post instanciation // jobs"
           << kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - start, 1, false)
           << kx::AsciiTableBuilder::EndOfRow;
    // results[i] belongs to jobs[i], so the rows follow ascending job values whatever order the
    // pool ran them in.
    for (size_t i = 0; i < results.size(); ++i) {
        statistics.mergeWith(results[i].second, false);
        timing << "     // " + PgTableBuilderJobHelper(jobs[i]).getText()
               << kx::kxStringUtils::humanizeDuration(results[i].first, 1, false)
               << kx::AsciiTableBuilder::EndOfRow;
    }
    return true;
}

}  // namespace tq::server::instancegraph
