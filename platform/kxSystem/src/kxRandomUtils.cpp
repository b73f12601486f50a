/*
 * Fills a buffer from getrandom(), going on after short reads and EINTR; after another error
 * std::random_device supplies the remaining bytes, one per call.
 */
#include "kxSystem/kxRandomUtils.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace kx {

void kxRandomUtils::Rand(uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::getrandom(out + done, size - done, 0);
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    if (done < size) {
        std::random_device device;
        for (; done < size; ++done) out[done] = static_cast<uint8_t>(device());
    }
}

}  // namespace kx
