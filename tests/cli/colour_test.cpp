// shaderwick render's colour management: files converted on read and write, the Nuke-like defaults, what the
// files say about their colour, which config is used and the errors of names and configs.
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli::CliTest;
using cli::kPassThrough;
using cli::Picture;
using cli::readPicture;
using cli::slurp;

// The tests compare both paths as plain text with what shaderwick prints and writes into file
// headers, so each must be spelled exactly as the program reports it. kShipped is the config
// expected when neither OCIO nor --colorconfig names one.
const std::string kAces = std::string(SHADERWICK_TEST_DATA) + "/ocio_aces/config.ocio";
const std::string kShipped = std::string(SHADERWICK_BUILD_DIR) + "/share/shaderwick/ocio/config.ocio";

class ColourTest : public CliTest {
protected:
    // Runs shaderwick render without the caller's OCIO, or with the one given.
    cli::RunResult run(std::vector<std::string> args, const std::string& ocio = "") const {
        // args is a copy, so putting the subcommand in front leaves the caller's vector unchanged;
        // several tests build one list and extend it for a second run.
        args.insert(args.begin(), "render");
        cli::RunOptions options;
        // An empty ocio removes the variable instead of setting it to an empty string. Without
        // this, an OCIO in the developer's shell would replace the shipped config and its colour
        // space names.
        if (ocio.empty())
            options.unset = {"OCIO"};
        else
            options.set = {{"OCIO", ocio}};
        return cli::runShaderwick(args, options);
    }
    // A 256 x 1 8-bit plate holding every value in red, green, blue (in turn) and alpha.
    void writeRamp(const std::string& name) const {
        std::vector<float> pixels(256 * 4);
        for (int x = 0; x < 256; ++x) {
            // Shifting each channel by 85 gives the four channels different values in the same
            // pixel, so swapped channels show. At x = 200 the codes are 200, 29, 114 and 199.
            // Across the row each channel still takes all 256 codes once.
            for (int c = 0; c < 4; ++c) pixels[x * 4 + c] = float((x + 85 * c) % 256) / 255.0f;
        }
        cli::writePicture(path(name), cli::pictureSpec(256, 1, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8), pixels);
    }
    // A 2 x 1 float plate: (0.5, 0.5, 0.5, 0.25) and (0.18, 0, 1, 1).
    void writeFloatPlate(const std::string& name) const {
        // Alpha differs from the colour in the first pixel, so an alpha that went through a curve
        // would show. In the second pixel 0 and 1 stay fixed under the sRGB curve and 0.18 moves.
        cli::writePicture(path(name), cli::pictureSpec(2, 1, {"R", "G", "B", "A"}),
                          {0.5f, 0.5f, 0.5f, 0.25f, 0.18f, 0.0f, 1.0f, 1.0f});
    }
};

TEST_F(ColourTest, FilesConvertedOnReadAndWrite) {
    writeFloatPlate("plate.exr");
    // lin is 0.5 decoded by the sRGB curve, ((0.5 + 0.055) / 1.055)^2.4. srgb18 is 0.18 encoded by
    // it, 1.055 * 0.18^(1/2.4) - 0.055.
    const float lin = 0.21404114f, srgb18 = 0.4613561f;
    struct Case {
        std::vector<std::string> args;
        const char* output;
        float first[4];   // the first pixel as written
        float second[4];  // the second
        float tolerance;
    };
    // Where a case names only the output space, the plate's numbers count as linear working
    // values. The ACEScg case multiplies by a matrix whose rows sum to 1, so the grey pixel stays
    // at 0.5, while red of the second becomes 0.18 * 0.6131 + 0.0474 = 0.1577; its green is 0 and
    // drops out of the sums. The PNG's tolerance is half an 8-bit step: 0.735357 * 255 = 187.52 is
    // stored as 188, which reads back as 0.73725.
    const Case cases[] = {
        // Nothing asked: values as stored.
        {{}, "a.exr", {0.5f, 0.5f, 0.5f, 0.25f}, {0.18f, 0, 1, 1}, 1e-6f},
        {{"--input-colorspace", "0=srgb_tx"}, "b.exr", {lin, lin, lin, 0.25f}, {0.0272118f, 0, 1, 1}, 1e-5f},
        {{"--output-colorspace", "srgb_tx"},
         "c.exr",
         {0.7353570f, 0.7353570f, 0.7353570f, 0.25f},
         {srgb18, 0, 1, 1},
         1e-5f},
        {{"--output-colorspace", "ACEScg"},
         "d.exr",
         {0.5f, 0.5f, 0.5f, 0.25f},
         {0.18f * 0.613097402f + 0.047379452f, 0.18f * 0.070193722f + 0.013452398f, 0.18f * 0.020615593f + 0.869814634f,
          1},
         1e-5f},
        // A float file under Nuke's defaults stays linear; data is never converted.
        {{"--colorspace-defaults", "nuke"}, "e.exr", {0.5f, 0.5f, 0.5f, 0.25f}, {0.18f, 0, 1, 1}, 1e-6f},
        {{"--input-colorspace", "0=raw", "--working-colorspace", "ACEScg", "--output-colorspace", "raw"},
         "f.exr",
         {0.5f, 0.5f, 0.5f, 0.25f},
         {0.18f, 0, 1, 1},
         1e-6f},
        // To an 8-bit PNG in sRGB: clamped after the conversion.
        {{"--output-colorspace", "srgb_tx"},
         "g.png",
         {0.7353570f, 0.7353570f, 0.7353570f, 0.25f},
         {srgb18, 0, 1, 1},
         0.5f / 255},
    };
    for (const Case& c : cases) {
        // The render takes its size from the 2 x 1 plate, so each output pixel comes from one
        // plate pixel and can be compared without filtering.
        std::vector<std::string> args = {
            "--code",   kPassThrough,  "--input", "0=" + path("plate.exr"), "--use-input0-format",
            "--output", path(c.output)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const cli::RunResult r = run(args);
        // A fatal check, because the picture read next exists only if the run succeeded.
        ASSERT_EQ(r.exitCode, 0) << c.output << ": " << r.err;
        const Picture p = readPicture(path(c.output));
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(p.at(0, 0, k), c.first[k], c.tolerance) << c.output << " channel " << k;
            EXPECT_NEAR(p.at(1, 0, k), c.second[k], c.tolerance) << c.output << " channel " << k;
        }
    }
}

TEST_F(ColourTest, APngReadAndWrittenUnderNukeDefaultsKeepsItsValues) {
    writeRamp("ramp.png");
    const cli::RunResult r = run({"--code", kPassThrough, "--input", "0=" + path("ramp.png"), "--use-input0-format",
                                  "--colorspace-defaults", "nuke", "--output", path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The run's first line names the spaces.
    ASSERT_FALSE(r.errLines().empty());
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. The
    // path of the config follows the quote and is left unchecked.
    EXPECT_EQ(r.errLines()[0].rfind("shaderwick: colour: config '", 0), 0u) << r.err;
    EXPECT_NE(r.errLines()[0].find("working lin_srgb, output srgb_tx"), std::string::npos) << r.err;
    const Picture in = readPicture(path("ramp.png")), out = readPicture(path("out.png"));
    ASSERT_EQ(out.width(), 256);
    for (int x = 0; x < 256; ++x) {
        for (int c = 0; c < 4; ++c) {
            // Both sides are rounded back to their 8-bit codes and compared exactly. Decoding to
            // linear and encoding again has to return the same code for all 256 values, so being
            // off by a single step fails.
            EXPECT_EQ(std::lround(out.at(x, 0, c) * 255), std::lround(in.at(x, 0, c) * 255)) << x << ", " << c;
        }
    }
    // Converted in between: the same plate to EXR holds linear values.
    const cli::RunResult linear =
        run({"--code", kPassThrough, "--input", "0=" + path("ramp.png"), "--use-input0-format", "--colorspace-defaults",
             "nuke", "--output", path("out.exr")});
    ASSERT_EQ(linear.exitCode, 0) << linear.err;
    const Picture exr = readPicture(path("out.exr"));
    // Column 128 holds code 128 in red, 0.50196 as stored, which decodes to about 0.2159. The
    // round trip above would also pass if nothing were converted at all; this value rules that
    // out.
    EXPECT_NEAR(exr.at(128, 0, 0), std::pow((128 / 255.0 + 0.055) / 1.055, 2.4), 1e-5);
    // Alpha in this column is code (128 + 255) % 256 = 127, so about 0.498 is expected and not its
    // decoded value.
    EXPECT_NEAR(exr.at(128, 0, 3), in.at(128, 0, 3), 1e-6);  // alpha as stored
}

TEST_F(ColourTest, WithoutColourOptionsTheBytesAreTodays) {
    writeRamp("ramp.png");
    for (const char* output : {"a.png", "a.exr", "a.tif"}) {
        const std::string file = path(output), again = path(std::string("raw_") + output);
        const std::vector<std::string> base = {
            "--code", kPassThrough, "--input", "0=" + path("ramp.png"), "--use-input0-format", "--output"};
        // The two runs differ only in the output name and in asking for raw explicitly, so equal
        // files show that raw is what happens when no option is given.
        std::vector<std::string> plain = base, raw = base;
        plain.push_back(file);
        raw.insert(raw.end(), {again, "--colorspace-defaults", "raw"});
        // OCIO points at a real config in both runs: the variable alone must not switch colour
        // conversion on.
        const cli::RunResult a = run(plain, kAces), b = run(raw, kAces);
        ASSERT_EQ(a.exitCode, 0) << a.err;
        ASSERT_EQ(b.exitCode, 0) << b.err;
        EXPECT_EQ(a.err.find("colour"), std::string::npos) << a.err;
        // The comparison covers headers as well as pixels, so it holds only while nothing written
        // into a file depends on its name or on the time of the run.
        EXPECT_EQ(slurp(file), slurp(again)) << output;
        EXPECT_EQ(readPicture(file).header.get_string_attribute("ImageDescription").find("colorspace"),
                  std::string::npos);
    }
}

TEST_F(ColourTest, FilesSayWhatTheyHold) {
    writeRamp("ramp.png");
    for (const char* output : {"m.png", "m.exr", "m.tif"}) {
        // The input space is given by its alias sRGB, but the files are expected to record
        // srgb_tx, the name the config lists it under. A reader of the file then needs no alias
        // table.
        const cli::RunResult r =
            run({"--code", kPassThrough, "--input", "0=" + path("ramp.png"), "--use-input0-format",
                 "--input-colorspace", "0=sRGB", "--output-colorspace", "srgb_tx", "--output", path(output)});
        ASSERT_EQ(r.exitCode, 0) << output << ": " << r.err;
        const Picture p = readPicture(path(output));
        // The added newline closes the last entry, so each key=value can be searched for together
        // with its line end. Without the line end, a value that merely begins with the expected
        // text would also match.
        const std::string description = std::string(p.header.get_string_attribute("ImageDescription")) + "\n";
        const bool png = std::string(output) == "m.png";
        // Only the PNG is expected to give its colour space as sRGB; the EXR and the TIFF carry
        // the config's own name for it. The shaderwick entries are the same in all three.
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"oiio:ColorSpace", png ? "sRGB" : "srgb_tx"}, {"shaderwick:colorconfig", kShipped},
            {"shaderwick:colorspace:input0", "srgb_tx"},   {"shaderwick:colorspace:working", "lin_srgb"},
            {"shaderwick:colorspace:output", "srgb_tx"},
        };
        for (const auto& [key, value] : expected) {
            EXPECT_NE(description.find(key + "=" + value + "\n"), std::string::npos) << output << ": " << key << " in\n"
                                                                                     << description;
            // The TIFF is checked through its description text only, while the PNG and the EXR
            // must also hold each shaderwick entry as an attribute of its own.
            if (std::string(output) != "m.tif" && key.rfind("shaderwick:", 0) == 0) {
                EXPECT_EQ(p.header.get_string_attribute(key), value) << output << ": " << key;
            }
        }
        if (png) {
            // The sRGB chunk, which every viewer honours.
            EXPECT_EQ(p.header.get_string_attribute("oiio:ColorSpace"), "sRGB");
            // A PNG chunk starts with a four-byte big-endian length and then its type, so these
            // bytes are a one-byte sRGB chunk. The explicit 8 is needed because the literal starts
            // with zero bytes, and a string built without a length would be empty.
            EXPECT_NE(slurp(path(output)).find(std::string("\0\0\0\1sRGB", 8)), std::string::npos);
        }
    }
}

TEST_F(ColourTest, AnAcesConfigFromOcioAndTheOptionThatWinsOverIt) {
    writeFloatPlate("plate.exr");
    const std::vector<std::string> args = {"--code",
                                           kPassThrough,
                                           "--input",
                                           "0=" + path("plate.exr"),
                                           "--use-input0-format",
                                           "--input-colorspace",
                                           "0=Utility - Linear - sRGB",
                                           "--output",
                                           path("cg.exr")};
    const cli::RunResult r = run(args, kAces);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Into ACEScg, the config's scene_linear.
    const Picture p = readPicture(path("cg.exr"));
    // No output space is given, so the file holds working values: linear sRGB red 0.18 with blue 1
    // becomes about 0.1577 in ACEScg. An unconverted file would still read 0.18.
    EXPECT_NEAR(p.at(1, 0, 0), 0.18f * 0.613097402f + 0.047379452f, 1e-4);
    EXPECT_EQ(p.header.get_string_attribute("shaderwick:colorspace:working"), "ACES - ACEScg");
    EXPECT_EQ(p.header.get_string_attribute("shaderwick:colorconfig"), kAces);

    // --colorconfig wins: the same name is unknown in the shipped config.
    std::vector<std::string> shipped = args;
    shipped.insert(shipped.end(), {"--colorconfig", kShipped});
    // OCIO still names the ACES config here, so the error can mention the shipped one only if the
    // option took precedence.
    const cli::RunResult s = run(shipped, kAces);
    EXPECT_EQ(s.exitCode, 2) << s.err;
    EXPECT_NE(s.err.find("no colour space 'Utility - Linear - sRGB' in config '" + kShipped + "'"), std::string::npos)
        << s.err;

    // Listing needs neither an output nor a display.
    cli::RunOptions noDisplay;
    // run() can only change OCIO, so this call fills in the options itself to take DISPLAY away as
    // well.
    noDisplay.unset = {"DISPLAY"};
    noDisplay.set = {{"OCIO", kAces}};
    const cli::RunResult list = cli::runShaderwick({"render", "--list-colorspaces"}, noDisplay);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out.rfind("config: " + kAces + "\n", 0), 0u) << list.out;
    EXPECT_NE(list.out.find("  Utility - Raw  family: Utility  (data)\n"), std::string::npos) << list.out;
    const cli::RunResult own = run({"--list-colorspaces", "--colorconfig", kShipped}, kAces);
    ASSERT_EQ(own.exitCode, 0) << own.err;
    EXPECT_NE(own.out.find("  srgb_tx  family: Texture  aliases: sRGB\n"), std::string::npos) << own.out;
    // The listing must come from one config alone; an ACES name here would mean that the one from
    // OCIO was used or mixed in.
    EXPECT_EQ(own.out.find("ACES - ACEScg"), std::string::npos) << own.out;
}

TEST_F(ColourTest, MistakesEndInOneLine) {
    writeFloatPlate("plate.exr");
    // The list bracket is never closed, so the file exists and can be opened but fails to parse.
    // That is a different path from the nonexistent config in the table.
    writeText("broken.ocio", "ocio_profile_version: 2\ncolorspaces: [\n");
    // The base command is valid by itself, so the failure comes from what a case appends.
    const std::vector<std::string> base = {
        "--code", kPassThrough, "--input", "0=" + path("plate.exr"), "--use-input0-format", "--output", path("o.exr")};
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> words;
    };
    // Exit code 2 goes with a wrong name or value on the command line, 1 with a config that cannot
    // be read. For --input-colorspace, 1=srgb_tx has a valid form and fails because no input 1 was
    // given, while 4 and 7 are already refused as N.
    const Case cases[] = {
        {{"--input-colorspace", "0=sRGB2"},
         2,
         {"--input-colorspace 0=sRGB2: no colour space 'sRGB2'",
          "lin_srgb, srgb_tx, rec709_tx, gamma22_tx, ACEScg, "
          "ACES2065-1, raw"}},
        {{"--output-colorspace", "log"}, 2, {"--output-colorspace log: no colour space 'log'"}},
        {{"--working-colorspace", "log"}, 2, {"--working-colorspace log: no colour space 'log'"}},
        {{"--input-colorspace", "1=srgb_tx"}, 2, {"input 1 is not given"}},
        {{"--input-colorspace", "0=srgb_tx", "--input-colorspace", "0=raw"}, 2, {"input 0 is given twice"}},
        {{"--input-colorspace", "7=srgb_tx"}, 2, {"--input-colorspace needs N=NAME"}},
        {{"--input-colorspace", "4=srgb_tx"}, 2, {"--input-colorspace needs N=NAME"}},
        {{"--input", "mask=" + path("plate.exr"), "--input-colorspace", "mask=srgb_tx"},
         2,
         {"--input-colorspace mask=srgb_tx: the mask is a matte and is never converted"}},
        {{"--colorspace-defaults", "nuke8"}, 2, {"--colorspace-defaults takes raw or nuke"}},
        {{"--colorconfig", "/nonexistent.ocio", "--output-colorspace", "srgb"},
         1,
         {"cannot read colour config '/nonexistent.ocio' (from --colorconfig)"}},
        {{"--colorconfig", path("broken.ocio")},
         1,
         {"cannot read colour config '" + path("broken.ocio") + "' (from --colorconfig): "}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = base;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const cli::RunResult r = run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // Exactly one line is allowed, so neither the line naming the colour spaces nor a second
        // message may appear beside the error.
        ASSERT_EQ(r.errLines().size(), 1u) << r.err;
        for (const std::string& word : c.words) EXPECT_NE(r.err.find(word), std::string::npos) << r.err;
        // The stream tests false when the file cannot be opened. All cases share o.exr, so a file
        // left by one of them would make the later ones fail too.
        EXPECT_FALSE(std::ifstream(path("o.exr")));
    }
    // A config named by OCIO that cannot be read says so.
    const cli::RunResult r = run({"--list-colorspaces"}, path("broken.ocio"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot read colour config '" + path("broken.ocio") + "' (from OCIO)"), std::string::npos)
        << r.err;
}

// Under Nuke's defaults an 8-bit image on an input is taken as sRGB, but the same file on the mask input limits
// the effect by its values as stored.
TEST_F(ColourTest, TheMaskIsNeverConverted) {
    cli::writePicture(path("black.exr"), cli::pictureSpec(1, 1, {"R", "G", "B", "A"}), {0, 0, 0, 0});
    cli::writePicture(path("matte.png"), cli::pictureSpec(1, 1, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8),
                      {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1});
    // The shader writes 1 everywhere over a black input, so the output equals the mask value. The
    // EXR output stays linear under these defaults and adds no curve of its own.
    const cli::RunResult r =
        run({"--code", "void main(){ gl_FragColor = vec4(1.0); }", "--input", "0=" + path("black.exr"), "--input",
             "mask=" + path("matte.png"), "--set", "maskChannelInput=rgba.red", "--use-input0-format",
             "--colorspace-defaults", "nuke", "--output", path("o.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture p = readPicture(path("o.exr"));
    // The stored 128 / 255 is about 0.502; a matte decoded from sRGB would give about 0.216.
    EXPECT_NEAR(p.at(0, 0, 0), 128 / 255.0, 1e-6);
    const std::string description = std::string(p.header.get_string_attribute("ImageDescription")) + "\n";
    EXPECT_NE(description.find("shaderwick:colorspace:input0=lin_srgb\n"), std::string::npos) << description;
    // The mask must not be recorded as a converted input under either label.
    EXPECT_EQ(description.find("shaderwick:colorspace:input4"), std::string::npos) << description;
    EXPECT_EQ(description.find("shaderwick:colorspace:mask"), std::string::npos) << description;
}

// Frames converted on the writer's thread while the next renders, and the last one band by band as it is encoded.
TEST_F(ColourTest, SequenceConvertedOnTheWriterThread) {
    // Blue depends on iFrame, 0.125, 0.25 and 0.375 for frames 1 to 3, so a frame written under
    // another's number or overwritten by the next would show.
    const cli::RunResult r =
        run({"--code", "void main(){ gl_FragColor = vec4(0.18, 0.5, float(iFrame) / 8.0, 0.3); }", "--format", "8x4",
             "--frames", "1-3", "--output-colorspace", "srgb_tx", "--output", path("s.#.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (int frame = 1; frame <= 3; ++frame) {
        const Picture p = readPicture(path("s." + std::to_string(frame) + ".exr"));
        // The expected blue for frame 1 is 1.055 * 0.125^(1/2.4) - 0.055, about 0.3886. All three
        // values lie above the short linear part of the sRGB curve, so the power formula is
        // enough.
        const double blue = frame / 8.0, encoded = 1.055 * std::pow(blue, 1 / 2.4) - 0.055;
        // All four rows are checked because a band that was skipped or converted twice would spoil
        // only some of them.
        for (int y = 0; y < 4; ++y) {
            EXPECT_NEAR(p.at(7, y, 0), 0.4613561, 1e-5) << frame;
            EXPECT_NEAR(p.at(0, y, 1), 0.7353570, 1e-5) << frame;
            EXPECT_NEAR(p.at(3, y, 2), encoded, 1e-5) << frame;
            EXPECT_FLOAT_EQ(p.at(5, y, 3), 0.3f) << frame;
        }
    }
}

}  // namespace
