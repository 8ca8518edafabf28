// Writes image files of several parts (multi-part EXR) or layered channels through OpenImageIO, for the tests of
// which channels an input takes.
#pragma once

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// One part: its name (none when empty) and channels, each channel holding one value everywhere.
struct ImagePart {
    std::string name;
    std::vector<std::string> channels;
    std::vector<float> values;  // one per channel
};

// Writes the parts, w x h each, as 32-bit float; a single unnamed part is an ordinary file.
inline void writeParts(const std::string& file, int w, int h, const std::vector<ImagePart>& parts) {
    std::vector<OIIO::ImageSpec> headers;
    for (const ImagePart& part : parts) {
        OIIO::ImageSpec header(w, h, static_cast<int>(part.channels.size()), OIIO::TypeDesc::FLOAT);
        header.channelnames = part.channels;
        header.alpha_channel = -1;
        if (!part.name.empty()) header.attribute("oiio:subimagename", part.name);
        headers.push_back(header);
    }
    auto out = OIIO::ImageOutput::create(file);
    ASSERT_TRUE(out) << OIIO::geterror();
    ASSERT_TRUE(out->open(file, static_cast<int>(headers.size()), headers.data())) << out->geterror();
    for (std::size_t p = 0; p < parts.size(); ++p) {
        if (p > 0) {
            ASSERT_TRUE(out->open(file, headers[p], OIIO::ImageOutput::AppendSubimage)) << out->geterror();
        }
        std::vector<float> pixels;
        for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), parts[p].values.begin(), parts[p].values.end());
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
    }
    ASSERT_TRUE(out->close()) << out->geterror();
}
