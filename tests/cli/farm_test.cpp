// shaderwick render --chunk, and shaderwick farm slurm through the executable, with stand-in sbatch programs on PATH:
// what it submits, what it prints, and one line with a non-zero exit when sbatch is missing or refuses. The real
// cluster is exercised by the test labelled "slurm" (tests/slurm).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "support/sbatch_reader.h"

namespace {

using cli::CliTest;

using cli::slurp;

// Runs the executable as a user in dir_ would, and catches what it submits or prints. setUp moves
// the process into dir_ and keeps the old folder and PATH, because both belong to the whole
// process and would otherwise carry over into later tests. Tests put small shell programs in bin/
// in front of the real ones, call farm() for one command, then compare its exit code, stdout and
// stderr. Several go on to run the batch script itself under bash with the SLURM variables a task
// would have.
class FarmTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        savedCwd_ = cwd;
        // The value is copied into savedPath_ because a later setenv may invalidate the pointer
        // getenv returns; an unset PATH is kept as an empty string.
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        // Relative paths on the command line are relative to this folder.
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        ASSERT_EQ(mkdir(this->path("bin").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(this->path("out").c_str(), 0755), 0);
        writeText("s.glsl", "void main(){ gl_FragColor = vec4(1.0); }\n");
    }
    void TearDown() override {
        // EXPECT rather than ASSERT, so that a failure here still lets PATH be restored and the
        // base class finish.
        EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
        setenv("PATH", savedPath_.c_str(), 1);
        CliTest::TearDown();
    }
    // A stand-in for sbatch in bin/, found first on PATH.
    void fakeSbatch(const std::string& body) {
        writeText("bin/sbatch", "#!/bin/sh\n" + body);
        ASSERT_EQ(chmod(path("bin/sbatch").c_str(), 0755), 0);
        // Built from savedPath_ and not from the current PATH, so calling this once per case does
        // not pile up copies of bin/.
        setenv("PATH", (path("bin") + ":" + savedPath_).c_str(), 1);
    }
    // The arguments are taken by value, so the two subcommand words go into a copy and the
    // caller's list can be used again.
    cli::RunResult farm(std::vector<std::string> args) {
        args.insert(args.begin(), {"farm", "slurm"});
        return cli::runShaderwick(args);
    }
    // Six frames in three tasks make two frames a task: task 0 has frames 1 and 2, task 1 has 3
    // and 4, task 2 has 5 and 6. Tests copy the list before adding options.
    const std::vector<std::string> render_ = {"--shader", "s.glsl",   "--format",       "16x16",   "--frames",
                                              "1-6",      "--output", "out/f.####.png", "--tasks", "3"};
    std::string savedCwd_, savedPath_;
};

TEST_F(FarmTest, SubmitsTheDryRunScriptAndPrintsTheJobId) {
    fakeSbatch(
        "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\ncat > \"$(dirname \"$0\")/submitted\"\n"
        "echo '4242;swlocal'\n");
    const cli::RunResult dry = farm([&] {
        auto a = render_;
        a.push_back("--dry-run");
        return a;
    }());
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_EQ(dry.err, "");
    const std::string exe = std::string(SHADERWICK_BUILD_DIR) + "/shaderwick";
    // The array runs from 0 to one less than the number of tasks, so 3 tasks give 0-2. In the log
    // name sbatch itself puts the job id for %A and the task index for %a. The last part pins the
    // end of the chunk option, whose index is known only when a task runs, with --skip-existing
    // straight after it.
    for (const std::string& part :
         std::vector<std::string>{"#SBATCH --array=0-2\n", "#SBATCH --output=" + dir_ + "/shaderwick-%A_%a.log\n",
                                  "  " + exe + " render\n", "  --shader " + dir_ + "/s.glsl\n",
                                  "  --output '" + dir_ + "/out/f.####.png'\n", "/3\"\n  --skip-existing\n"}) {
        EXPECT_NE(dry.out.find(part), std::string::npos) << part << "\nin\n" << dry.out;
    }
    EXPECT_FALSE(std::ifstream(path("bin/submitted"))) << "a dry run submits nothing";

    // The same arguments without --dry-run; the script that reaches sbatch on its standard input
    // must equal the dry run's output byte for byte.
    const cli::RunResult run = farm(render_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "4242\n");
    EXPECT_EQ(run.errLines(),
              (std::vector<std::string>{"shaderwick: submitted job 4242: frames 1-6 (6 frames) in 3 tasks; logs: " +
                                        dir_ + "/shaderwick-4242_*.log"}));
    EXPECT_EQ(slurp(path("bin/submitted")), dry.out);
    // The script is given on standard input, so no file name is among the arguments.
    EXPECT_EQ(slurp(path("bin/args")), "--parsable\n");
}

TEST_F(FarmTest, KeyedControlsPassThroughAndBadKeysAreRefusedBeforeSubmitting) {
    auto withKeys = [&](const std::string& keys) {
        auto a = render_;
        a.insert(a.end(), {"--animate", keys, "--dry-run"});
        return a;
    };
    const cli::RunResult dry = farm(withKeys("mix=1:0;6:1;smooth"));
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    // Unquoted, each semicolon would end the shell command in the script, so the keys must appear
    // as one single-quoted word.
    EXPECT_NE(dry.out.find("  --animate 'mix=1:0;6:1;smooth'\n"), std::string::npos) << dry.out;
    const cli::RunResult bad = farm(withKeys("mix=1:0;1:1"));
    // Exit code 2 marks a mistake on the command line, as opposed to 1 for a missing file or a
    // failed submission.
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.errLines(), std::vector<std::string>{"shaderwick: error: --animate mix: frame 1 is keyed twice"});
}

TEST_F(FarmTest, SbatchMissingOrRefusingIsOneLine) {
    struct Case {
        const char* what;
        const char* sbatch;  // body of the stand-in; null: none on PATH
        std::vector<std::string> extra;
        // The start of the one line expected on stderr; more text may follow it.
        const char* line;
    };
    const Case cases[] = {
        {"no sbatch", nullptr, {}, "shaderwick: error: sbatch not found on PATH"},
        {"refused",
         "cat >/dev/null\necho 'sbatch: error: invalid partition specified: nope' >&2\n"
         "echo 'sbatch: error: Batch job submission failed: Invalid partition name specified' >&2\nexit 1\n",
         {"--partition", "nope"},
         "shaderwick: error: sbatch refused the job: sbatch: error: invalid partition specified: nope; sbatch: "
         "error: Batch job submission failed: Invalid partition name specified"},
        {"refused before reading the script",
         "exit 3\n",
         {},
         "shaderwick: error: sbatch refused the job: exit status 3"},
        {"killed", "kill -9 $$\n", {}, "shaderwick: error: sbatch refused the job: ended by signal 9"},
        {"no job id", "cat >/dev/null\necho 'queued'\n", {}, "shaderwick: error: sbatch gave no job id"},
    };
    for (const Case& c : cases) {
        if (c.sbatch) {
            fakeSbatch(c.sbatch);
        } else {
            setenv("PATH", path("bin").c_str(), 1);  // an empty folder: no sbatch anywhere
        }
        auto args = render_;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const cli::RunResult r = farm(args);
        EXPECT_EQ(r.exitCode, 1) << c.what;
        ASSERT_EQ(r.errLines().size(), 1u) << c.what << ": " << r.err;
        // rfind with position 0 can match only at the start, so this is a test for a prefix.
        EXPECT_EQ(r.errLines()[0].rfind(c.line, 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        std::remove(path("bin/sbatch").c_str());
    }
}

// Mistakes that every task would meet are caught before anything is submitted, and a dry run, whose script is
// meant to be submitted, makes the same checks.
TEST_F(FarmTest, ChecksFilesBeforeSubmitting) {
    fakeSbatch("cat > \"$(dirname \"$0\")/submitted\"\necho 1\n");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    // Missing files and folders end with 1, mistakes in the options with 2. The case with two
    // outputs has a good first folder, so it fails only if the second is checked as well. The
    // value shader_file=out names a folder that does exist, which shows that being present is not
    // enough: it has to be a file.
    const Case cases[] = {
        {{"--shader", "missing.glsl", "--output", "out/f.png", "--tasks", "2"}, 1, "missing.glsl' is missing"},
        {{"--shader", "s.glsl", "--output", "nowhere/f.png", "--tasks", "2"}, 1, "nowhere' does not exist"},
        {{"--shader", "s.glsl", "--output", "out/f.png", "--output", "elsewhere/f.jpg", "--tasks", "2"},
         1,
         "elsewhere' does not exist"},
        {{"--shader", "s.glsl", "--camera", "cam.chan", "--output", "out/f.png", "--tasks", "2"}, 1, "cam.chan"},
        {{"--shader", "s.glsl", "--set", "shader_file=gone.glsl", "--output", "out/f.png", "--tasks", "2"},
         1,
         "gone.glsl' is missing"},
        {{"--code", "void main(){}", "--set=shader_file=out", "--output", "out/f.png", "--tasks", "2"},
         1,
         "out' is missing or not a file"},
        {{"--shader", "s.glsl", "--output", "out/f.png"}, 2, "needs --tasks N"},
        {{"--shader", "s.glsl", "--output", "out/f.png", "--tasks", "2", "--nonsense"}, 2, "--nonsense"},
        {{"--shader", "s.glsl", "--list-controls", "--tasks", "2"}, 2, "--list-controls renders nothing"},
    };
    for (const char* dryRun : {"", "--dry-run"}) {
        for (const Case& c : cases) {
            auto args = c.args;
            // The empty string stands for a real submission and must not be passed on as an empty
            // argument.
            if (*dryRun) args.push_back(dryRun);
            const cli::RunResult r = farm(args);
            EXPECT_EQ(r.exitCode, c.exitCode) << dryRun << " " << r.err;
            ASSERT_EQ(r.errLines().size(), 1u) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "") << dryRun << " " << c.says;
        }
    }
    // Looked at once after all the runs, as nothing removes the file in between.
    EXPECT_FALSE(std::ifstream(path("bin/submitted")));
}

// Whatever the name of the folder a job is submitted from, sbatch reads each directive as written and the script
// runs nothing but the render, with the options as given, in that folder; a name no script can hold is refused
// in one line.
TEST_F(FarmTest, HostileFolderNamesRunOnlyTheRender) {
    fakeSbatch("printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\ncat > \"$(dirname \"$0\")/submitted\"\necho 77\n");
    // What the script runs for a task without a display: the arguments (NUL-separated) and the folder.
    writeText(
        "bin/xvfb-run",
        "#!/bin/sh\npwd > \"$(dirname \"$0\")/ran.folder\"\nprintf '%s\\0' \"$@\" > \"$(dirname \"$0\")/ran.args\"\n");
    // fakeSbatch has already put bin/ first on PATH, so the script finds this recorder instead of
    // the real xvfb-run, and nothing is rendered until it is moved aside.
    ASSERT_EQ(chmod(path("bin/xvfb-run").c_str(), 0755), 0);
    const std::string exe = std::string(SHADERWICK_BUILD_DIR) + "/shaderwick";
    struct Case {
        std::string name;
        // A folder name with # or %d in it would add a second frame number to an absolute output
        // path, so the script keeps the relative paths and relies on entering the folder. "100%
        // done %A" has percent signs but no such token, and its paths become absolute.
        bool tokenInName;     // the paths stay as typed
        bool render;          // run the task for real, under the real xvfb-run
        const char* refused;  // the error line, for a name no script can hold
    };
    // Each name aims at a different reader: frame patterns, sbatch's own % patterns, shell
    // expansion, shell quoting, and the words hetjob and packjob, which sbatch takes in a
    // directive as the start of another job component. A line break would start a directive of its
    // own.
    const Case cases[] = {
        {"take #2", true, true, nullptr},
        {"v%d and %04d", true, false, nullptr},
        {"100% done %A", false, false, nullptr},
        {"$HOME $(touch pwned) `touch pwned` ${x:?}", false, false, nullptr},
        {"it's \"quoted\"; touch pwned", false, false, nullptr},
        {"HetJob packJOB", false, false, nullptr},
        {"line\n#SBATCH --wrap=touch pwned", false, false, "holds a line break, which no batch script can hold"},
        {"back\\slash", false, false, "holds a backslash, with which sbatch cannot name each task's log"},
    };
    for (const Case& c : cases) {
        const std::string folder = path(c.name);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << c.name;
        ASSERT_EQ(mkdir((folder + "/out").c_str(), 0755), 0);
        writeText(c.name + "/s.glsl", "void main(){ gl_FragColor = vec4(0.5); }\n");
        ASSERT_EQ(chdir(folder.c_str()), 0);
        // Drops the script of the case before, so that what is found below, or found absent,
        // belongs to this case.
        std::remove(path("bin/submitted").c_str());
        std::vector<std::string> args = {"--shader", "s.glsl",   "--format",       "16x16",   "--frames",
                                         "1-6",      "--output", "out/f.####.png", "--tasks", "3"};
        // The name as a value of sbatch's too (an option holding a line break is refused on its own).
        if (!c.refused) args.push_back("--sbatch-arg=--comment=" + c.name);
        const cli::RunResult r = farm(args);
        // Back in dir_ at once, so the task below starts outside the job's folder and the script
        // has to enter it by itself.
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        if (c.refused) {
            EXPECT_EQ(r.exitCode, 1) << c.name;
            ASSERT_EQ(r.errLines().size(), 1u) << r.err;
            EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
            EXPECT_FALSE(std::ifstream(path("bin/submitted"))) << c.name;
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "77\n");
        EXPECT_EQ(slurp(path("bin/args")), "--parsable\n");
        const std::string script = slurp(path("bin/submitted"));
        // bash -n parses the script without running it, so broken quoting shows before any task is
        // started.
        EXPECT_EQ(std::system(("bash -n '" + path("bin/submitted") + "'").c_str()), 0) << script;

        const std::vector<std::string> words = sbatch::directives(script);
        // The directives at positions 3 and 4 are counted but not compared; the user's own
        // --sbatch-arg comes last.
        ASSERT_EQ(words.size(), 6u) << script;
        EXPECT_EQ(words[0], "--job-name=shaderwick-s.glsl");
        EXPECT_EQ(words[1], "--array=0-2");
        ASSERT_EQ(words[2].rfind("--output=", 0), 0u) << words[2];
        // substr(9) drops "--output=". Expanded for job 7 and task 1, the pattern must give back
        // the real folder: in "100% done %A" the %A has to stay as it is and not turn into 7.
        EXPECT_EQ(sbatch::logName(words[2].substr(9), "7", "1"), folder + "/shaderwick-7_1.log") << words[2];
        EXPECT_EQ(words[5], "--comment=" + c.name);
        std::istringstream lines(script);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("#SBATCH", 0) == 0) {
                EXPECT_FALSE(sbatch::holdsHetjob(line)) << line;
            }
        }

        // Task 1, run from another folder without a display.
        const auto run = [&] {
            // Without DISPLAY the script goes through xvfb-run; the two SLURM variables are what
            // tell it that it is task 1 of job 7.
            const std::string command = "env -u DISPLAY SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_JOB_ID=7 /bin/bash '" +
                                        path("bin/submitted") + "' >'" + path("task.out") + "' 2>'" + path("task.err") +
                                        "'";
            return std::system(command.c_str());
        };
        ASSERT_EQ(run(), 0) << slurp(path("task.err"));
        const std::string given = c.tokenInName ? "" : folder + "/";
        // First the options of xvfb-run: -a picks a free display number, and -s takes the server's
        // arguments as a single word. Then comes the render with its options in the order typed,
        // with the chunk added, counted from 0.
        std::vector<std::string> expected = {"-a",
                                             "-s",
                                             "-screen 0 1280x1024x24",
                                             exe,
                                             "render",
                                             "--shader",
                                             given + "s.glsl",
                                             "--format",
                                             "16x16",
                                             "--frames",
                                             "1-6",
                                             "--output",
                                             given + "out/f.####.png",
                                             "--chunk",
                                             "1/3",
                                             "--skip-existing"};
        std::string ran;
        // A NUL cannot occur inside an argument, so a name split at a space or joined to its
        // neighbour would change these bytes. The recorder ends each argument with one, the last
        // included.
        for (const std::string& a : expected) ran += a + '\0';
        EXPECT_EQ(slurp(path("bin/ran.args")), ran) << c.name;
        EXPECT_EQ(slurp(path("bin/ran.folder")), folder + "\n");
        // A command smuggled in by the name would leave its file in the job's folder if it ran
        // after the script's cd, and in dir_ if it ran before; both are checked.
        EXPECT_FALSE(std::ifstream(folder + "/pwned")) << c.name;
        EXPECT_FALSE(std::ifstream(path("pwned"))) << c.name;

        // A render that works in the folder works from the farm there: task 1 writes frames 3 and 4.
        if (c.render) {
            // With the recorder renamed, the lookup on PATH falls through to the real xvfb-run and
            // the same command now renders. The recorder is put back afterwards for the cases that
            // follow.
            ASSERT_EQ(rename(path("bin/xvfb-run").c_str(), path("bin/xvfb-run.recorder").c_str()), 0);
            EXPECT_EQ(run(), 0) << slurp(path("task.err"));
            ASSERT_EQ(rename(path("bin/xvfb-run.recorder").c_str(), path("bin/xvfb-run").c_str()), 0);
            for (const char* frame : {"/out/f.0003.png", "/out/f.0004.png"}) {
                EXPECT_TRUE(std::ifstream(folder + frame)) << frame << ": " << slurp(path("task.err"));
            }
        }
    }
}

// Chunks rendered apart give the files of one run, each chunk names its frames, and an empty chunk is no error.
TEST_F(FarmTest, ChunksTogetherAreOneRun) {
    // Seven frames with gaps, so that dividing by position in the list differs from dividing by
    // frame number. The chunk line is expected in spite of --quiet.
    const std::vector<std::string> common = {"--shader", example("plasma.glsl"), "--format", "16x16",
                                             "--frames", "1-3,7,10-12",          "--quiet"};
    auto args = [&](const std::string& output, const std::vector<std::string>& more) {
        auto a = common;
        a.insert(a.end(), {"--output", output});
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    ASSERT_EQ(mkdir(path("whole").c_str(), 0755), 0);
    const cli::RunResult whole = render(args(path("whole/f.####.png"), {}));
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    // Seven frames in three chunks do not divide evenly, and the first chunk takes the one left
    // over: 1, 2, 3, then 7, 10, then 11, 12. "From frame 7 to frame 10" thus covers two frames,
    // not four.
    const char* said[] = {"shaderwick: chunk 0/3: 3 of 7 frames, from frame 1 to frame 3",
                          "shaderwick: chunk 1/3: 2 of 7 frames, from frame 7 to frame 10",
                          "shaderwick: chunk 2/3: 2 of 7 frames, from frame 11 to frame 12"};
    for (int k = 0; k < 3; ++k) {
        // All three runs write into the same folder with the same pattern, as the tasks of one job
        // do.
        const cli::RunResult r = render(args(path("out/f.####.png"), {"--chunk", std::to_string(k) + "/3"}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_FALSE(r.errLines().empty());
        EXPECT_EQ(r.errLines()[0], said[k]);
    }
    for (int frame : {1, 2, 3, 7, 10, 11, 12}) {
        char name[32];
        std::snprintf(name, sizeof name, "f.%04d.png", frame);
        const std::string a = slurp(path(std::string("whole/") + name));
        // Two pictures that were both read as empty would compare equal, so the whole run's file
        // must have content first.
        EXPECT_FALSE(a.empty()) << name;
        EXPECT_EQ(slurp(path(std::string("out/") + name)), a) << name;
    }

    // The folder none/ is never created: a chunk without frames succeeds without needing its
    // output folder.
    const cli::RunResult empty = render(args(path("none/f.####.png"), {"--chunk", "8/9"}));
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(empty.errLines(),
              (std::vector<std::string>{"shaderwick: chunk 8/9 holds no frames (7 frames in 9 chunks)"}));

    // An index equal to the count, a negative index, a count of zero, no index, and no count: each
    // must be refused as a mistake in --chunk.
    for (const char* bad : {"3/3", "-1/3", "0/0", "/3", "1"}) {
        const cli::RunResult r = render(args(path("out/f.####.png"), {"--chunk", bad}));
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_EQ(r.errLines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find("--chunk"), std::string::npos) << r.err;
    }
}

// The batch script does its work wherever it runs: a task without a display renders its chunk under xvfb-run,
// and a task that cannot make a display, or runs outside an array, says so in one line.
TEST_F(FarmTest, TheScriptRendersItsChunkWithoutADisplay) {
    auto args = render_;
    args.push_back("--dry-run");
    const cli::RunResult dry = farm(args);
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    writeText("job.sh", dry.out);
    // The text is pasted unquoted after env, so values that need quotes must bring their own.
    // system() returns a wait status, which is decoded here; a run ended by a signal gives -1,
    // which matches no expected code.
    auto run = [&](const std::string& env) {
        const std::string command =
            "cd '" + dir_ + "' && env -u DISPLAY " + env + " /bin/bash job.sh >task.out 2>task.err";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    EXPECT_EQ(run("SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_JOB_ID=7"), 0) << slurp(path("task.err"));
    EXPECT_NE(slurp(path("task.err")).find("shaderwick: task 1 of 3 (job 7) on "), std::string::npos);
    // All six names are tried, not just the two expected, so a task that renders frames of another
    // chunk fails as well.
    std::vector<std::string> written;
    for (const std::string& name :
         std::vector<std::string>{"f.0001.png", "f.0002.png", "f.0003.png", "f.0004.png", "f.0005.png", "f.0006.png"}) {
        if (std::ifstream(path("out/" + name))) written.push_back(name);
    }
    EXPECT_EQ(written, (std::vector<std::string>{"f.0003.png", "f.0004.png"}));

    // No display and no xvfb-run on PATH (only what the script needs besides).
    ASSERT_EQ(symlink("/bin/hostname", path("bin/hostname").c_str()), 0);
    // PATH is set by env for the script alone, so the outer shell still finds env, and bash is
    // named by its full path. Only hostname is left to the script.
    EXPECT_EQ(run("PATH='" + path("bin") + "' SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_JOB_ID=7"), 1);
    const std::string err = slurp(path("task.err"));
    EXPECT_NE(err.find("shaderwick: error: no display on "), std::string::npos) << err;
    EXPECT_NE(err.find("and no xvfb-run to make one"), std::string::npos) << err;

    // With no array variables the script cannot tell which chunk is its own, so it must stop and
    // not guess one.
    EXPECT_NE(run(""), 0);
    EXPECT_NE(slurp(path("task.err")).find("submit this script with sbatch"), std::string::npos)
        << slurp(path("task.err"));
}

// Every task writes its chunk's frames to every output, each with its own options.
TEST_F(FarmTest, TheScriptWritesEveryOutputOfItsChunk) {
    // farm refuses an output whose folder does not exist, so this one has to be made before the
    // dry run.
    ASSERT_EQ(mkdir(path("proxy").c_str(), 0755), 0);
    auto args = render_;
    // --resize follows the second --output and belongs to it alone: the JPEG shrinks from 16 to 8
    // pixels wide while the PNG from render_ stays at 16.
    args.insert(args.end(), {"--output", "proxy/p.####.jpg", "--resize", "0.5", "--dry-run"});
    const cli::RunResult dry = farm(args);
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    writeText("job.sh", dry.out);
    const std::string command = "cd '" + dir_ + "' && env -u DISPLAY SLURM_ARRAY_TASK_ID=2 SLURM_ARRAY_JOB_ID=7 " +
                                "/bin/bash job.sh >task.out 2>task.err";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(path("task.err"));
    // Task 2 is the last of three, so its share of frames 1-6 is 5 and 6.
    for (const char* frame : {"0005", "0006"}) {
        EXPECT_EQ(cli::readPicture(path(std::string("out/f.") + frame + ".png")).width(), 16) << frame;
        EXPECT_EQ(cli::readPicture(path(std::string("proxy/p.") + frame + ".jpg")).width(), 8) << frame;
    }
    // Frame 4 is the last of the chunk before; it must be absent from both outputs.
    EXPECT_FALSE(std::ifstream(path("out/f.0004.png")));
    EXPECT_FALSE(std::ifstream(path("proxy/p.0004.jpg")));
}

}  // namespace
