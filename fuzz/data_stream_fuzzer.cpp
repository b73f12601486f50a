// Drives kx::kxDataStream reading in both byte orders (integers, reals, texts, containers of texts
// and of integers) over arbitrary bytes: the first input byte picks the byte order and the sequence of
// reads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxDataStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t plan = data[0];
    kx::kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(data + 1), size - 1);
    kx::kxDataStream stream(device, plan & 1);
    for (int step = 0; step < 64 && stream.good(); ++step) {
        switch (((plan >> 1) + step) % 7) {
            case 0: {
                uint32_t v = 0;
                stream >> v;
                break;
            }
            case 1: {
                int64_t v = 0;
                stream >> v;
                break;
            }
            case 2: {
                double v = 0;
                stream >> v;
                break;
            }
            case 3: {
                std::string text;
                stream >> text;
                break;
            }
            case 4: {
                std::vector<std::string> texts;
                stream.readContainer(texts);
                break;
            }
            case 5: {
                std::vector<int16_t> values;
                stream.readContainer(values);
                break;
            }
            default: {
                char raw[7];
                stream.readRawData(raw, sizeof raw);
                bool flag = false;
                float f = 0;
                stream >> flag >> f;
                break;
            }
        }
    }
    return 0;
}
