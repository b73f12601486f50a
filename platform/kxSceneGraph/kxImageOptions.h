#pragma once
// Options handed through the image manager to the image drivers.

#include <cstdint>
#include <string>

namespace kx {

struct SaveImageOptions {
    std::string author;    // written as the file's author where the format has one; empty: none
    int32_t quality = 90;  // 0..100 (drivers clamp); for lossy formats, 100 may mean lossless
};

struct LoadImageOptions {
    std::string imageName;  // name given to loaded images; empty: derived from the file path
};

}  // namespace kx
