// An installed tree (cmake --install) moved to another folder still renders, and the plug-in is looked up in
// --plugin-path, then SHADERWICK_PLUGIN_PATH, then the installation's own plug-in folder.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

namespace fs = std::filesystem;
using cli::CliTest;

class InstallTest : public CliTest {
protected:
    // Installs the build into a folder of the test, then moves the whole tree elsewhere; returns the new prefix.
    std::string installMoved() {
        const cli::RunResult install =
            cli::runProgram(SHADERWICK_CMAKE, {"--install", SHADERWICK_BUILD_DIR, "--prefix", path("installed")});
        EXPECT_EQ(install.exitCode, 0) << install.out << install.err;
        fs::rename(path("installed"), path("moved"));
        return path("moved");
    }
    std::string runpath(const std::string& file) const {
        const cli::RunResult r = cli::runProgram("/usr/bin/readelf", {"-d", file});
        const std::size_t at = r.out.find("runpath: [");
        return at == std::string::npos ? "" : r.out.substr(at + 10, r.out.find(']', at) - at - 10);
    }
    cli::RunResult run(const std::string& exe, std::vector<std::string> args,
                       const std::vector<std::pair<std::string, std::string>>& env = {}) const {
        args.insert(args.begin(), {"render", "--format", "4x4"});
        return cli::runProgram(exe, args, {"SHADERWICK_PLUGIN_PATH", "LD_LIBRARY_PATH"}, env);
    }
};

TEST_F(InstallTest, AMovedInstallationStillRenders) {
    const std::string prefix = installMoved();
    const std::string exe = prefix + "/bin/shaderwick";
    ASSERT_TRUE(fs::exists(exe));
    ASSERT_TRUE(fs::exists(prefix + "/lib/libddimage.so"));
    ASSERT_TRUE(fs::exists(prefix + "/lib/shaderwick/plugins/Shaderwick.so"));
    // Parts find each other relative to themselves, not through the build tree.
    EXPECT_EQ(runpath(exe), "$ORIGIN/../lib");
    EXPECT_EQ(runpath(prefix + "/lib/shaderwick/plugins/Shaderwick.so").rfind("$ORIGIN/../..", 0), 0u);
    const cli::RunResult r = run(exe, {"--output", path("out.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(cli::readPicture(path("out.exr")).width(), 4);
    // The colour config comes with it.
    const cli::RunResult colour = cli::runProgram(exe, {"render", "--list-colorspaces"}, {"OCIO"});
    ASSERT_EQ(colour.exitCode, 0) << colour.err;
    EXPECT_EQ(colour.out.rfind("config: " + prefix + "/share/shaderwick/ocio/config.ocio\n", 0), 0u) << colour.out;

    // Without its plug-in the installation says where it looked and how to point elsewhere.
    fs::remove(prefix + "/lib/shaderwick/plugins/Shaderwick.so");
    fs::create_directory(path("empty"));
    const cli::RunResult missing = run(exe, {"--plugin-path", path("empty"), "--output", path("none.exr")},
                                       {{"SHADERWICK_PLUGIN_PATH", path("nowhere") + ":" + path("empty")}});
    EXPECT_EQ(missing.exitCode, 1);
    ASSERT_EQ(missing.errLines().size(), 1u) << missing.err;
    EXPECT_EQ(missing.errLines()[0], "shaderwick: error: no plug-in 'Shaderwick.so' found in " + path("empty") + ", " +
                                         path("nowhere") + ", " + path("empty") + ", " + prefix +
                                         "/lib/shaderwick/plugins; give its folder with --plugin-path DIR");
}

TEST_F(InstallTest, PluginPathThenEnvironmentThenTheInstallationsOwn) {
    // A folder whose plug-in does not load shows where the search stopped.
    for (const char* folder : {"empty", "good", "junk1", "junk2"}) fs::create_directory(path(folder));
    writeText("junk1/Shaderwick.so", "not a library\n");
    writeText("junk2/Shaderwick.so", "not a library\n");
    fs::copy_file(std::string(SHADERWICK_BUILD_DIR) + "/Shaderwick.so", path("good/Shaderwick.so"));
    const std::string exe = std::string(SHADERWICK_BUILD_DIR) + "/shaderwick";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string env;        // SHADERWICK_PLUGIN_PATH, empty: unset
        const char* stoppedAt;  // the folder whose plug-in failed to load; null: renders
    };
    const Case cases[] = {
        {"--plugin-path first", {"--plugin-path", path("junk1")}, path("good"), "junk1"},
        {"then the environment, in order", {}, path("empty") + "::" + path("junk2") + ":" + path("junk1"), "junk2"},
        {"a --plugin-path without the plug-in falls through", {"--plugin-path", path("empty")}, path("junk1"), "junk1"},
        {"the first found is used", {"--plugin-path", path("good")}, path("junk1"), nullptr},
        {"the installation's own last", {"--plugin-path", path("empty")}, path("empty"), nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> env;
        if (!c.env.empty()) env.emplace_back("SHADERWICK_PLUGIN_PATH", c.env);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--output", path("out.png")});
        const cli::RunResult r = run(exe, args, env);
        if (!c.stoppedAt) {
            EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << c.what;
        ASSERT_EQ(r.errLines().size(), 1u) << c.what << ": " << r.err;
        EXPECT_EQ(r.errLines()[0].rfind(
                      "shaderwick: error: cannot load plug-in '" + path(c.stoppedAt) + "/Shaderwick.so'", 0),
                  0u)
            << c.what << ": " << r.err;
    }
}

}  // namespace
