#pragma once
// Guarded execution: runs a function so that no exception leaves it.

namespace kx {
namespace exception {
namespace impl {

// Calls function(argument). An exception that leaves it is caught and written as one CRITICAL line
// of the process log ("Unhandled exception : <what>" or "Unhandled unknown exception"). Returns
// false when an exception was caught, true otherwise.
bool ExecGuardedCode(void (*function)(void*), void* argument);

}  // namespace impl
}  // namespace exception
}  // namespace kx
