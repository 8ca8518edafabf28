// Reading a shader file whole.
#include "shader/shader_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class ShaderFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this has to be a writable array and
        // not a literal.
        char pattern[] = "/tmp/shader_file_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // Files go first, since rmdir removes only an empty directory.
        for (const std::string& path : written) std::remove(path.c_str());
        rmdir(dir.c_str());
    }
    std::string write(const std::string& name, const std::string& content) {
        const std::string path = dir + "/" + name;
        // Binary mode keeps line ends as given. The temporary stream closes at the end of the
        // statement, so the content is written out before the path is handed to a reader.
        std::ofstream(path, std::ios::binary) << content;
        written.push_back(path);
        return path;
    }

    std::string dir;
    std::vector<std::string> written;
};

TEST_F(ShaderFile, ReadsTheWholeFileAsStored) {
    std::string large;
    // Adds lines until the text is more than 3 bytes past 1 MiB.
    for (int i = 0; large.size() <= (1u << 20) + 3; ++i)
        large += "float v" + std::to_string(i) + " = 1.0; // filler\r\n";
    large += "last line without newline";
    const std::pair<const char*, std::string> cases[] = {
        {"no final newline", "void main(){\n}"},
        {"empty", ""},
        {"blank lines and tabs", "\n\n\t \n"},
        {"holds a NUL byte", std::string("a\0b\n", 4)},
        {"longer than 1 MiB", large},
    };
    for (const auto& [name, content] : cases) {
        // Old content, so a reader that appends, or that leaves the text alone for an empty file,
        // fails.
        std::string text = "previous";
        EXPECT_TRUE(readShaderFile(write(name, content).c_str(), text)) << name;
        EXPECT_EQ(text, content) << name;
    }
}

TEST_F(ShaderFile, LeavesTextUntouchedWhenUnreadable) {
    std::vector<std::pair<const char*, std::string>> cases = {
        {"missing file", dir + "/missing.glsl"},
        {"empty path", ""},
        {"directory", dir},
    };
    // Permission bits do not stop root.
    const std::string locked = write("locked.glsl", "x");
    // Mode 0 takes away every right to the file. TearDown can still delete it, as that depends on
    // the directory's rights.
    chmod(locked.c_str(), 0);
    if (geteuid() != 0) cases.push_back({"no permission", locked});
    for (const auto& [name, path] : cases) {
        std::string text = "previous";
        EXPECT_FALSE(readShaderFile(path.c_str(), text)) << name;
        EXPECT_EQ(text, "previous") << name;
    }
    std::string text = "previous";
    EXPECT_FALSE(readShaderFile(nullptr, text));
    EXPECT_EQ(text, "previous");
}

}  // namespace
