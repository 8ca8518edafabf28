// libFuzzer target for .chan camera files: parsing must never crash, a failure names its line, and every key
// it accepts holds values the shader can take (finite 32-bit floats, a field of view strictly between 0 and
// 180 degrees) and gives a finite camera transformation with a finite inverse.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "app/chan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    app::ChanCurve curve;
    std::string error;
    if (!app::parseChan(text, &curve, &error)) {
        if (error.rfind("line ", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    const auto fits = [](double v) { return std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max(); };
    for (const auto& [frame, key] : curve) {
        (void)frame;
        for (int i = 0; i < 3; ++i) {
            if (!fits(key.translate[i]) || !fits(key.rotate[i])) std::abort();
        }
        if (key.verticalFov && !(*key.verticalFov > 0 && *key.verticalFov < 180)) std::abort();
        const DD::Image::Matrix4 m = app::chanMatrix(key), inverse = m.inverse();
        for (int i = 0; i < 16; ++i) {
            if (!std::isfinite(m.array()[i]) || !std::isfinite(inverse.array()[i])) std::abort();
        }
    }
    return 0;
}
