/*
 * Runs a callback and turns an exception that escapes it into a critical log entry and a false
 * result.
 */
#include "kxSystem/kxExceptionGuard.h"

#include <exception>

#include "kxSystem/kxLogObject.h"

namespace kx {
namespace exception {
namespace impl {

bool ExecGuardedCode(void (*function)(void*), void* argument) {
    try {
        function(argument);
        return true;
    } catch (const std::exception& e) {
        KX_LOG_CRITICAL(nullptr) << "Unhandled exception : " << e.what();
    } catch (...) {
        KX_LOG_CRITICAL(nullptr) << "Unhandled unknown exception";
    }
    return false;
}

}  // namespace impl
}  // namespace exception
}  // namespace kx
