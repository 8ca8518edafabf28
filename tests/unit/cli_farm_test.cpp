// shaderwick farm slurm without a cluster: its command line, the paths it makes absolute, its shell quoting and
// the batch script it writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/farm.h"
#include "app/messages.h"
#include "app/options.h"
#include "support/sbatch_reader.h"

namespace {

using app::FarmParseResult;

// Builds the argument list as a process would get it, with the program name and "farm" in front,
// so callers start at the scheduler's name. Folder and executable are handed in instead of being
// taken from the running process, which lets the tests expect fixed absolute paths.
FarmParseResult parseFarmIn(const std::string& folder, std::vector<std::string> args,
                            const std::string& executable = "/opt/sw/shaderwick") {
    args.insert(args.begin(), {"shaderwick", "farm"});
    // The pointers borrow from the strings in args, so they are collected only after the insert
    // above, which moves the strings. The loop variable must stay a reference: with a copy, each
    // pointer would dangle after its turn of the loop.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return app::parseFarmCommandLine(static_cast<int>(argv.size()), argv.data(), folder, executable);
}

// Relative paths given through this helper come back under /jobs/shot, so s.glsl is expected as
// /jobs/shot/s.glsl.
FarmParseResult parseFarm(std::vector<std::string> args) { return parseFarmIn("/jobs/shot", std::move(args)); }

// A render command that passes the parser by itself: a range of 24 frames and an output with a
// frame token to tell them apart. Cases add one thing to it, so a refusal can be put down to that
// addition.
const std::vector<std::string> kRender = {"--shader", "s.glsl", "--frames", "1-24", "--output", "out/f.####.exr"};

// Takes args by value, so shared lists such as kRender stay unchanged. The order of the arguments
// is the order of the words: with({"slurm"}, kRender) puts the render options last, and a nested
// call puts something after them.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Calls absoluteRenderPaths directly, without the command line parser, so incomplete commands can
// be tried too. Whole lists are compared, which also fixes the order of the words and whether an
// option is written as one word with '=' or as two.
TEST(FarmPaths, MakesEveryPathAbsoluteAndLeavesTheRest) {
    struct Case {
        std::vector<std::string> in, out;
    };
    // A leading "./" goes and "." becomes the folder itself, but ".." is kept: ../renders becomes
    // /jobs/shot/../renders. Folding it away as text could name another place if the folder is a
    // symbolic link. The number before an input's path ("2=") stays in front, and a --set value
    // counts as a path only for the exact name shader_file.
    const Case cases[] = {
        {{"--shader", "s.glsl"}, {"--shader", "/jobs/shot/s.glsl"}},
        {{"--shader=./fx/s.glsl"}, {"--shader=/jobs/shot/fx/s.glsl"}},
        {{"--output", "../renders/f.####.exr"}, {"--output", "/jobs/shot/../renders/f.####.exr"}},
        {{"--camera", "/abs/cam.chan"}, {"--camera", "/abs/cam.chan"}},
        {{"--plugin-path", "."}, {"--plugin-path", "/jobs/shot"}},
        {{"--input", "2=plates/p.%04d.exr"}, {"--input", "2=/jobs/shot/plates/p.%04d.exr"}},
        {{"--input=0=p.exr"}, {"--input=0=/jobs/shot/p.exr"}},
        {{"--set", "shader_file=s2.glsl"}, {"--set", "shader_file=/jobs/shot/s2.glsl"}},
        {{"--set=shader_file=s2.glsl"}, {"--set=shader_file=/jobs/shot/s2.glsl"}},
        // Values that are not paths stay exactly as written, even when they look like one.
        {{"--set", "numiterations=4", "--set", "debug=true"}, {"--set", "numiterations=4", "--set", "debug=true"}},
        {{"--code", "a/b", "--format", "64x64", "--frames", "1-3"},
         {"--code", "a/b", "--format", "64x64", "--frames", "1-3"}},
        {{"--set", "shader_file_x=s.glsl"}, {"--set", "shader_file_x=s.glsl"}},
        {{"--quiet", "--threads", "2"}, {"--quiet", "--threads", "2"}},
        // A path option at the end without its value is left for the render's own parser to refuse.
        {{"--output"}, {"--output"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::absoluteRenderPaths(c.in, "/jobs/shot"), c.out) << c.in.front();
    }
    // The root already ends in a slash, so joining folder, slash and name without a special case
    // would give "//s.glsl".
    EXPECT_EQ(app::absoluteRenderPaths({"--shader", "s.glsl"}, "/"), (std::vector<std::string>{"--shader", "/s.glsl"}));
}

// What bash reads back from a quoted word is the word itself, whatever it holds.
TEST(FarmShell, QuotedWordsReadBackExactly) {
    // Each word would change if bash read it bare, or checks that an ordinary one survives:
    // expansions, globs, separators, both quotes, a line break. The empty word comes last and
    // would vanish altogether if written without quotes.
    const std::vector<std::string> words = {
        "plain/path.exr", "with space",  "it's",       "'",     "''", "$HOME", "`id`",
        "a\"b",           "back\\slash", "f.####.exr", "%04d",  "*",  "~",     "a;b",
        "line\nend",      "-x",          "!",          "{a,b}", "=",  ""};
    // printf repeats its format for every argument, so each word comes out followed by a zero
    // byte. No shell argument can hold that byte, so it separates words safely where a line break
    // could not: one of the words contains one.
    std::string command = "printf '%s\\0'";
    for (const std::string& w : words) command += " " + app::shellQuote(w);
    // The command goes through a file because popen hands its string to sh. Passed inline, the
    // words would be read by a second shell first, and the test would no longer show what a single
    // reading by bash gives.
    const std::string script = "/tmp/sw_farm_quote_test.sh";
    std::FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(command.c_str(), f);
    std::fclose(f);
    std::FILE* pipe = popen(("bash " + script).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    // The output holds zero bytes, so it is appended by the count fread returns; treating the
    // buffer as a C string would stop at the end of the first word.
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose gives the wait status, which is 0 only if bash ended normally with exit status 0.
    EXPECT_EQ(pclose(pipe), 0);
    std::remove(script.c_str());
    std::vector<std::string> back;
    std::size_t start = 0;
    // Cuts at each zero byte instead of skipping runs of them, so an empty word is kept: two zero
    // bytes in a row yield "".
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\0') {
            back.push_back(out.substr(start, i - start));
            start = i + 1;
        }
    }
    // Comparing the whole list also catches a word that split, expanded to several or disappeared,
    // since the number of words would then differ.
    EXPECT_EQ(back, words);
}

// Every word, however hostile, reaches sbatch as one word exactly as given.
TEST(FarmShell, SbatchReadsEachWordBackExactly) {
    struct Case {
        const char* word;
        const char* written;
    };
    // Three forms are expected: bare, in double quotes with a backslash before '"' and '\', and
    // with a backslash inside hetjob or packjob. A '$' needs no quotes because these lines are not
    // expanded by a shell, and '%' stays single here; it is doubled only in the log file pattern.
    const Case cases[] = {
        {"plain/path-1.log", "plain/path-1.log"},
        {"100%", "100%"},
        {"$HOME", "$HOME"},
        {"with space", "\"with space\""},
        {"tab\there", "\"tab\there\""},
        {"take#2", "\"take#2\""},
        {"it's", "\"it's\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"", "\"\""},
        {"/shows/HetJob/x", "/shows/H\\etJob/x"},
        {"packjob hetjob", "\"p\\ackjob h\\etjob\""},
    };
    for (const Case& c : cases) {
        const std::string written = app::sbatchWord(c.word);
        EXPECT_EQ(written, c.written) << c.word;
        // The single-element list shows that the word neither split nor vanished. For the empty
        // word, written as two quote marks, the reader's opening quote sets inWord, so one empty
        // word comes back instead of none.
        EXPECT_EQ(sbatch::read(written), std::vector<std::string>{c.word}) << written;
        // The search runs on the written text, not on the word read back, because the directive
        // line itself is what gets searched. In H\etJob the backslash breaks up the name, while
        // the reader drops it and returns HetJob.
        EXPECT_FALSE(sbatch::holdsHetjob(written)) << written;
    }
}

TEST(FarmCommandLine, RefusesWhatNoArrayCanRun) {
    struct Case {
        // The words after "farm"; says is a part of the expected message, not all of it.
        std::vector<std::string> args;
        const char* says;
    };
    // Options tested for a missing value are placed after kRender. In front of it they would be
    // followed by --shader, which could be taken for the value. In the expected messages a line
    // break appears as the two characters backslash and n.
    const Case cases[] = {
        {{}, "farm needs a scheduler"},
        {{"condor", "--tasks", "2"}, "unknown scheduler 'condor'"},
        {with({"slurm"}, kRender), "needs --tasks N"},
        {with({"slurm", "--tasks", "0"}, kRender), "--tasks needs a whole number from 1 to 1000000, got '0'"},
        {with({"slurm", "--tasks", "-2"}, kRender), "got '-2'"},
        {with({"slurm", "--tasks", "four"}, kRender), "got 'four'"},
        {with({"slurm", "--tasks=3.5"}, kRender), "got '3.5'"},
        {with({"slurm", "--tasks", "1000001"}, kRender), "got '1000001'"},
        {with(with({"slurm"}, kRender), {"--tasks"}), "--tasks needs a whole number"},
        {with({"slurm", "--tasks", "2", "--partition", "a b"}, kRender), "--partition needs a partition name"},
        {with({"slurm", "--tasks", "2", "--partition="}, kRender), "--partition needs a partition name"},
        {with({"slurm", "--tasks", "2", "--time", "1:00\n#SBATCH --x"}, kRender), "--time needs a time limit"},
        {with({"slurm", "--tasks", "2", "--chunk", "0/2"}, kRender), "gives each task its own --chunk"},
        // The render options are checked as the render checks them.
        {{"slurm", "--tasks", "2", "--shader", "s.glsl"}, "--output is required"},
        {{"slurm", "--tasks", "2", "--frames", "1-24", "--output", "f.exr"}, "needs a frame token"},
        {with({"slurm", "--tasks", "2", "--format", "huge"}, kRender), "unknown format 'huge'"},
        {{"slurm", "--tasks", "2", "--frames", "1-5,x", "--output", "f.####.exr"}, "1-5,x"},
        // Options that render nothing give a task nothing to do.
        {with({"slurm", "--tasks", "2", "--list-controls"}, kRender), "--list-controls renders nothing"},
        {{"slurm", "--tasks", "2", "--shader", "s.glsl", "--list-controls"}, "--list-controls renders nothing"},
        {{"slurm", "--tasks", "2", "--shader", "s.glsl", "--list-missing", "--output", "f.####.exr"},
         "--list-missing renders nothing"},
        {with({"slurm", "--tasks", "2", "--list-colorspaces"}, kRender), "--list-colorspaces renders nothing"},
        // A line break in a path would end the line it is written on.
        {with({"slurm", "--tasks", "2"}, {"--shader", "a\nb.glsl", "--output", "f.exr"}),
         "--shader 'a\\nb.glsl' holds a line break"},
        {with({"slurm", "--tasks", "2", "--output=out\n/f.####.exr"}, kRender), "--output 'out\\n/f.####.exr'"},
        {with({"slurm", "--tasks", "2", "--input", "1=p\n.exr"}, kRender), "--input 'p\\n.exr' holds a line break"},
        {with({"slurm", "--tasks", "2", "--set=shader_file=x\ny"}, kRender), "--set 'x\\ny' holds a line break"},
        {with({"slurm", "--tasks", "2", "--camera", "\n"}, kRender), "--camera '\\n' holds a line break"},
        {with({"slurm", "--tasks", "2", "--plugin-path", "p\n"}, kRender), "--plugin-path 'p\\n'"},
        {with({"slurm", "--tasks", "2", "--sbatch-arg", "--comment=a\n#SBATCH --x"}, kRender),
         "--sbatch-arg needs one sbatch option on one line"},
        {with({"slurm", "--tasks", "2", "--sbatch-arg", "mem=8G"}, kRender), "got 'mem=8G'"},
        {with({"slurm", "--tasks", "2", "--sbatch-arg="}, kRender), "--sbatch-arg needs one sbatch option"},
        {with(with({"slurm", "--tasks", "2"}, kRender), {"--sbatch-arg"}), "--sbatch-arg needs one sbatch option"},
    };
    for (const Case& c : cases) {
        const FarmParseResult r = parseFarm(c.args);
        // The first case has no arguments, and back() on an empty vector is undefined.
        const std::string what = c.args.empty() ? "(none)" : c.args.back();
        // This assertion ends the test at the first case that is not refused; the checks below it
        // let the remaining cases run.
        ASSERT_EQ(r.action, FarmParseResult::Action::Fail) << what;
        // Status 2 marks a mistake in the command line, as opposed to the 1 expected for an
        // unusable folder or program path.
        EXPECT_EQ(r.exitCode, 2) << what;
        // rfind with position 0 can match only at the start, so this demands that the text begins
        // with the prefix.
        EXPECT_EQ(r.text.rfind(msg::cli::kErrorPrefix, 0), 0u) << r.text;
        EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
        // The message must stay on one line even when the refused value contains a line break.
        EXPECT_EQ(r.text.find('\n'), std::string::npos) << r.text;
    }
}

// A path the job cannot be written with is refused as the environment's fault (exit status 1), not the command
// line's.
TEST(FarmCommandLine, RefusesAFolderOrProgramNoScriptCanName) {
    struct Case {
        std::string folder, executable;
        const char* says;
    };
    // A backslash in the folder is refused because the log file's pattern starts with that folder,
    // and a backslash there switches off the %A and %a replacements. The tasks would then no
    // longer get a log each. The render options are valid in every case, so only the paths can be
    // at fault.
    const Case cases[] = {
        {"/jobs/line\nbreak", "/opt/sw/shaderwick",
         "the current folder's path '/jobs/line\\nbreak' holds a line break, which no batch script can hold"},
        {"/jobs/back\\slash", "/opt/sw/shaderwick",
         "the current folder's path '/jobs/back\\slash' holds a backslash, with which sbatch cannot name each "
         "task's log"},
        {"/jobs/shot", "/opt/s\nw/shaderwick", "this program's path '/opt/s\\nw/shaderwick' holds a line break"},
    };
    for (const Case& c : cases) {
        const FarmParseResult r = parseFarmIn(c.folder, with({"slurm", "--tasks", "2"}, kRender), c.executable);
        ASSERT_EQ(r.action, FarmParseResult::Action::Fail) << c.says;
        EXPECT_EQ(r.exitCode, 1) << r.text;
        EXPECT_EQ(r.text.rfind(msg::cli::kErrorPrefix, 0), 0u) << r.text;
        EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
        EXPECT_EQ(r.text.find('\n'), std::string::npos) << r.text;
    }
}

// Frame tokens are read in what the user typed only: in a folder whose name holds one, the paths stay as typed
// (each task starts in the folder), elsewhere they are made absolute.
TEST(FarmCommandLine, FrameTokensOnlyInWhatWasTyped) {
    // The output has no frame token while the input has one. Under /jobs/take#2 an absolute output
    // would read /jobs/take#2/f.png and so gain a token that was never typed.
    const std::vector<std::string> typed = {"--shader", "s.glsl", "--input", "0=p.%04d.exr", "--output", "f.png"};
    struct Case {
        const char* folder;
        bool asTyped;
    };
    // '#', %d and %03d count as frame tokens; a lone '%' does not, nor does "% d" in "100% done",
    // although printf would accept that as a conversion.
    const Case cases[] = {
        {"/jobs/take#2", true}, {"/jobs/v%d", true},        {"/jobs/v%03d/x", true},
        {"/jobs/100%", false},  {"/jobs/100% done", false}, {"/", false},
    };
    for (const Case& c : cases) {
        const FarmParseResult r = parseFarmIn(c.folder, with({"slurm", "--tasks", "1", "--dry-run"}, typed));
        ASSERT_EQ(r.action, FarmParseResult::Action::DryRun) << c.folder << ": " << r.text;
        // The expected list comes from absoluteRenderPaths itself, whose results the FarmPaths
        // test pins down; this test checks only when it is applied.
        EXPECT_EQ(r.job.renderArguments, c.asTyped ? typed : app::absoluteRenderPaths(typed, c.folder)) << c.folder;
        // The folder is recorded in both cases. Paths left as typed depend on it, since they
        // resolve only once the task has changed into that folder.
        EXPECT_EQ(r.job.logFolder, c.folder);
    }
}

TEST(FarmCommandLine, NamesTheJobAfterTheShaderFile) {
    struct Case {
        std::vector<std::string> args;
        const char* name;
    };
    // The name is the last part of the shader's path, extension included, and a shader_file set
    // later replaces the one from --shader. Spaces and quotes stay raw here; quoting happens when
    // the script is written.
    const Case cases[] = {
        {{"--shader", "fx/plasma.glsl"}, "shaderwick-plasma.glsl"},
        {{"--shader=/abs/it's here.glsl"}, "shaderwick-it's here.glsl"},
        {{"--code", "void main(){}"}, "shaderwick"},
        {{"--shader", "a.glsl", "--set", "shader_file=fx/b.glsl"}, "shaderwick-b.glsl"},
        {{"--code", "x", "--set", "shader_file=c.frag", "--set", "debug=on"}, "shaderwick-c.frag"},
    };
    for (const Case& c : cases) {
        const FarmParseResult r =
            parseFarm(with(with({"slurm", "--tasks", "2"}, c.args), {"--output", "f.exr", "--dry-run"}));
        ASSERT_EQ(r.action, FarmParseResult::Action::DryRun) << r.text;
        EXPECT_EQ(r.job.jobName, c.name);
    }
}

// Farm options are placed both before and after the render's, so the split cannot rely on
// position.
TEST(FarmCommandLine, SplitsItsOwnOptionsFromTheRender) {
    const FarmParseResult r = parseFarm(with({"slurm", "--tasks", "4", "--partition=render", "--time", "2:00:00"},
                                             with(kRender, {"--dry-run", "--skip-existing", "--quiet"})));
    ASSERT_EQ(r.action, FarmParseResult::Action::DryRun) << r.text;
    EXPECT_EQ(r.job.tasks, 4);
    EXPECT_EQ(r.job.partition, "render");
    EXPECT_EQ(r.job.timeLimit, "2:00:00");
    EXPECT_EQ(r.job.executable, "/opt/sw/shaderwick");
    EXPECT_EQ(r.job.logFolder, "/jobs/shot");
    EXPECT_EQ(r.job.framesText, "1-24");
    // Both ends of the range count: 24 - 1 + 1 = 24.
    EXPECT_EQ(r.job.frameCount, 24);
    // --skip-existing is every task's anyway; it is not repeated.
    EXPECT_EQ(r.job.renderArguments, (std::vector<std::string>{"--shader", "/jobs/shot/s.glsl", "--frames", "1-24",
                                                               "--output", "/jobs/shot/out/f.####.exr", "--quiet"}));
    EXPECT_TRUE(r.job.sbatchArguments.empty());
    // An --sbatch-arg value may itself start with a dash and comes either as the next word or
    // after '='. "--comment=a b" must stay one entry with its space, and the entries keep the
    // order typed although render options stand between them.
    const FarmParseResult more = parseFarm(with({"slurm", "--tasks", "4", "--sbatch-arg", "--mem=8G"},
                                                with(kRender, {"--sbatch-arg=-J", "--sbatch-arg=--comment=a b"})));
    ASSERT_EQ(more.action, FarmParseResult::Action::Submit) << more.text;
    EXPECT_EQ(more.job.sbatchArguments, (std::vector<std::string>{"--mem=8G", "-J", "--comment=a b"}));
    EXPECT_EQ(more.job.renderArguments, (std::vector<std::string>{"--shader", "/jobs/shot/s.glsl", "--frames", "1-24",
                                                                  "--output", "/jobs/shot/out/f.####.exr"}));
    EXPECT_EQ(parseFarm(with({"slurm", "--tasks", "4"}, kRender)).action, FarmParseResult::Action::Submit);
    // Asking for help is answered even though --tasks and the render options are missing, which
    // would otherwise be refused.
    for (const char* help : {"--help", "-h"}) {
        const FarmParseResult h = parseFarm({"slurm", help});
        EXPECT_EQ(h.action, FarmParseResult::Action::Print);
        EXPECT_NE(h.text.find("--tasks N"), std::string::npos);
    }
}

// Each --output reaches every task with its own file options after it, in the order typed.
TEST(FarmCommandLine, EveryOutputPassesThroughWithItsOwnOptionsInOrder) {
    // Both ways of writing an option are mixed, and --resize occurs twice with different values,
    // so merging or sorting the options would show. Moving "--compression piz" behind the second
    // --output would apply it to a .jpg, which is refused below.
    const std::vector<std::string> outputs = {"--shader",
                                              "s.glsl",
                                              "--frames",
                                              "1-24",
                                              "--channels",
                                              "rgb",
                                              "--output",
                                              "out/m.####.exr",
                                              "--data-type",
                                              "half",
                                              "--compression",
                                              "piz",
                                              "--output",
                                              "proxy/p.####.jpg",
                                              "--resize",
                                              "0.5",
                                              "--output=tiff/t.####.tif",
                                              "--resize=64x32"};
    const FarmParseResult r = parseFarm(with({"slurm", "--tasks", "4", "--dry-run"}, outputs));
    ASSERT_EQ(r.action, FarmParseResult::Action::DryRun) << r.text;
    EXPECT_EQ(r.job.renderArguments,
              (std::vector<std::string>{"--shader", "/jobs/shot/s.glsl", "--frames", "1-24", "--channels", "rgb",
                                        "--output", "/jobs/shot/out/m.####.exr", "--data-type", "half", "--compression",
                                        "piz", "--output", "/jobs/shot/proxy/p.####.jpg", "--resize", "0.5",
                                        "--output=/jobs/shot/tiff/t.####.tif", "--resize=64x32"}));
    // An option an output cannot take is refused before anything is submitted, naming the output.
    const FarmParseResult bad =
        parseFarm({"slurm", "--tasks", "2", "--shader", "s.glsl", "--frames", "1-24", "--output", "out/m.####.exr",
                   "--output", "proxy/p.####.jpg", "--compression", "piz"});
    // The first output is an .exr that could take this compression, but the option follows the
    // .jpg and so belongs to that one.
    EXPECT_EQ(bad.action, FarmParseResult::Action::Fail);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.text.find("--output 'proxy/p.####.jpg': --compression applies to .exr output only"),
              std::string::npos)
        << bad.text;
}

// The render's parser lists farm in its help but never renders for it.
TEST(FarmCommandLine, TheRenderParserOnlyListsIt) {
    const char* argv[] = {"shaderwick", "farm", "slurm", "--tasks", "2", "--output", "f.exr"};
    // The count must match the seven words in argv. The words after "farm" would make a valid farm
    // command, so it is the render parser that turns it away, and farm commands have to go to
    // parseFarmCommandLine.
    const app::ParseResult r = app::parseCommandLine(7, argv);
    EXPECT_EQ(r.action, app::ParseResult::Action::Fail);
    EXPECT_EQ(r.exitCode, 2);
    const char* help[] = {"shaderwick", "--help"};
    EXPECT_NE(app::parseCommandLine(2, help).text.find("farm"), std::string::npos);
}

TEST(FarmScript, ArrayChunksLogAndDisplay) {
    // The job is filled in by hand, so slurmScript is tested apart from the parser. Partition,
    // time limit, job name and extra sbatch arguments start at their defaults, to show what is
    // written without them.
    app::SlurmJob job;
    job.executable = "/opt/sw tools/shaderwick";
    job.renderArguments = {"--shader", "/jobs/s.glsl", "--set", "mouseposition=1 2", "--output", "/jobs/f.####.png"};
    job.tasks = 4;
    job.logFolder = "/jobs/logs";
    job.framesText = "1-24";
    const std::string script = app::slurmScript(job);
    EXPECT_EQ(script.rfind("#!/bin/bash\n", 0), 0u);
    // Four tasks become array indices 0 to 3, which are also the chunk numbers, from 0/4 to 3/4.
    // The ":?" form makes bash stop with the message when the variable is unset, as in a script
    // run without sbatch. DISPLAY is exported empty, and the script's test for a non-empty one
    // decides whether xvfb-run is needed.
    for (const char* line :
         {"#SBATCH --array=0-3\n", "#SBATCH --output=/jobs/logs/shaderwick-%A_%a.log\n", "#SBATCH --requeue\n",
          "#SBATCH --export=ALL,DISPLAY=\n", "  '/opt/sw tools/shaderwick' render\n", "  --set 'mouseposition=1 2'\n",
          "  --chunk \"${SLURM_ARRAY_TASK_ID:?submit this script with sbatch}/4\"\n", "  --skip-existing\n",
          "if [ -n \"${DISPLAY:-}\" ]; then\n", "exec xvfb-run -a -s \"-screen 0 1280x1024x24\" \"${render[@]}\"\n"}) {
        EXPECT_NE(script.find(line), std::string::npos) << line << "\nin\n" << script;
    }
    // An unset partition or time limit must leave out its line altogether, not write an option
    // with an empty value.
    EXPECT_EQ(script.find("--partition"), std::string::npos);
    EXPECT_EQ(script.find("--time"), std::string::npos);
    EXPECT_NE(script.find("#SBATCH --job-name=shaderwick\n"), std::string::npos) << script;
    // The task changes into the log folder before rendering, and "--" keeps a folder name starting
    // with a dash from being read as an option of cd.
    EXPECT_NE(script.find("\nfolder=/jobs/logs\nif ! cd -- \"$folder\" 2>/dev/null; then\n"), std::string::npos)
        << script;

    job.partition = "gpu,cpu";
    job.timeLimit = "1-00:00";
    // This folder is written in two ways. In the sbatch pattern '%' is doubled and the quotes are
    // double; in the shell line '%' stays single and the quotes are single. Mixing them up would
    // name a different folder in one of the two places.
    job.logFolder = "/jobs/100% done";
    job.jobName = "shaderwick-my shot.glsl";
    // "take #2" needs its quotes: read bare, the '#' would end the line and leave the comment as
    // "take".
    job.sbatchArguments = {"--mem=8G", "--comment=take #2", "-Jshot", "--dependency=afterok:123"};
    const std::string more = app::slurmScript(job);
    // Given options come after the script's own, each on a line of its own, in order.
    for (const char* line :
         {"#SBATCH --job-name=\"shaderwick-my shot.glsl\"\n",
          "#SBATCH --partition=gpu,cpu\n#SBATCH --time=1-00:00\n"
          "#SBATCH --mem=8G\n#SBATCH --comment=\"take #2\"\n#SBATCH -Jshot\n"
          "#SBATCH --dependency=afterok:123\n\n",
          "#SBATCH --output=\"/jobs/100%% done/shaderwick-%A_%a.log\"\n", "folder='/jobs/100% done'\n"}) {
        EXPECT_NE(more.find(line), std::string::npos) << line << "\nin\n" << more;
    }
    // Reads the script back the way sbatch does, up to the first command, so an option written
    // below that point would be missing from the list. The "%%" is still double because the reader
    // only splits words; turning the pattern into a file name is a separate step.
    EXPECT_EQ(sbatch::directives(more),
              (std::vector<std::string>{"--job-name=shaderwick-my shot.glsl", "--array=0-3",
                                        "--output=/jobs/100%% done/shaderwick-%A_%a.log",
                                        "--export=ALL,DISPLAY=", "--requeue", "--partition=gpu,cpu", "--time=1-00:00",
                                        "--mem=8G", "--comment=take #2", "-Jshot", "--dependency=afterok:123"}));
}

}  // namespace
