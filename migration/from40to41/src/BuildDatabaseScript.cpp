#include <string>

#include "kxPgDatabase/kxPostgreConnectionPool.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxResources.h"
#include "migration/from40to41/MigrationFerrygate.h"
#include "migration/from40to41/MigrationResources.h"

namespace tq::migration::ferrygate {

bool MigrationFerrygate::runBuildDatabaseScript(const MigrationContext& context) {
    if (context.connectionPool == nullptr || context.parameters == nullptr) return false;
    kx::pg::kxPostgreConnectionLocker locker(*context.connectionPool,
                                             context.parameters->connectionParameters, 1);
    std::string script;
    if (!kx::rc::GetResource(kBuildDatabaseScriptResource, script)) return false;
    if (!locker.isValid()) {
        KX_LOG_CRITICAL(nullptr) << locker.getErrorText();
        return false;
    }
    // One command: the anonymous block takes effect whole or not at all.
    if (!locker->execute(script)) {
        // The server's own error, without the script text the connection's message quotes.
        const std::string& text = locker->getErrorText();
        const std::string quoted = "Fail to run \"" + script + "\": ";
        KX_LOG_CRITICAL(nullptr) << (text.rfind(quoted, 0) == 0 ? text.substr(quoted.size()) : text);
        return false;
    }
    return true;
}

}  // namespace tq::migration::ferrygate
