// `shaderwick farm slurm`: hands a render to a Slurm cluster as a job array. Each task of the array runs
// `shaderwick render` with the user's options plus `--chunk K/N --skip-existing`, so a task requeued after
// preemption redoes only what is missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// What a batch script is made of.
struct SlurmJob {
    std::string executable;                    // absolute path of the shaderwick that wrote the script
    std::vector<std::string> renderArguments;  // the options after "render", paths made absolute
    int tasks = 1;                             // the array's size; the frames are cut into as many chunks
    std::string partition;                     // empty: the cluster's default
    std::string timeLimit;                     // empty: the partition's default
    std::string logFolder;                     // absolute; the folder the job is submitted from, where each
                                               // task starts and writes its log
    std::string jobName = "shaderwick";        // "shaderwick-" and the shader file's name when there is one
    std::vector<std::string> sbatchArguments;  // --sbatch-arg: one sbatch option each, as typed
    std::string framesText;                    // the --frames text, for the script's description
    std::int64_t frameCount = 0;               // likewise
};

struct FarmParseResult {
    enum class Action { Submit, DryRun, Print, Fail };
    Action action = Action::Fail;
    SlurmJob job;      // for Submit and DryRun
    std::string text;  // for Print: help for standard output; for Fail: one error line
    int exitCode = 0;  // for Print and Fail
};

// Parses `shaderwick farm slurm ...` (argv[0] is the program, argv[1] "farm"). The render options are checked
// as `shaderwick render` checks them; relative paths among them are made absolute against workingFolder,
// unless workingFolder's own path holds a frame token (then they stay as typed: every task starts in
// workingFolder). A path no batch script can hold (a line break; a backslash in workingFolder, which would
// switch off sbatch's %A and %a in the log's name) is refused. Touches no file and prints nothing.
FarmParseResult parseFarmCommandLine(int argc, const char* const argv[], const std::string& workingFolder,
                                     const std::string& executable);

// The render arguments with every path-valued option (--shader, --camera, --output, --plugin-path, the PATH
// of --input N=PATH and of --set shader_file=PATH; both "--opt VALUE" and "--opt=VALUE") made absolute.
std::vector<std::string> absoluteRenderPaths(const std::vector<std::string>& arguments, const std::string& folder);

// A word the shell reads back as the exact text: single-quoted unless it needs no quotes.
std::string shellQuote(const std::string& text);

// A word as sbatch reads it back from an #SBATCH line: quoted when it holds a blank, a quote, '#' or a
// backslash, with '"' and '\\' escaped; "hetjob" and "packjob" (in any case) broken by a backslash sbatch
// drops, since sbatch takes a directive line holding them for the start of a heterogeneous job.
std::string sbatchWord(const std::string& text);

// The batch script for sbatch: a bash script with #SBATCH lines for the job name, the array, the per-task log,
// the partition, the time limit and the --sbatch-arg options, which enters logFolder and runs the render under
// `xvfb-run -a` when the task has no display.
std::string slurmScript(const SlurmJob& job);

// Runs `sbatch --parsable` with the script on its standard input. True with the job id; false with error filled
// (one line: sbatch missing from PATH, not runnable, or its refusal as it gave it).
bool submitToSlurm(const std::string& script, std::string* jobId, std::string* error);

// The whole subcommand: parses, then prints the script or submits it. Returns the exit status: 0 done, 2 a bad
// command line, 1 anything else, with one "shaderwick: error: " line on standard error.
int runFarm(int argc, const char* const argv[]);

}  // namespace app
