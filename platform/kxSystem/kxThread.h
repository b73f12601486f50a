#pragma once
// Threads of the base system layer. Today: the identity of the calling thread.

#include <string>

namespace kx {

class kxThread {
public:
    // Text identifying the calling thread: its kernel thread id in decimal. The reference stays valid
    // for the lifetime of the calling thread and is only ever read by that thread.
    static const std::string& CurrentThreadId();
};

}  // namespace kx
