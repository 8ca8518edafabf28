// `shaderwick farm slurm`.
#include "app/farm.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>

#include "app/messages.h"
#include "app/options.h"
#include "app/text.h"

#ifndef SHADERWICK_VERSION
// Used when the build defines no version of its own; the text ends up in the comment at the head
// of the batch script.
#define SHADERWICK_VERSION "0.0.0"
#endif

namespace app {

namespace {

// The largest --tasks accepted, inclusive. It also keeps "tasks - 1" and "n + 1" further down well
// inside an int.
constexpr int kMaxTasks = 1000000;

const char* const kFarmHelp =
    "Hands a render to a render farm: the frames are cut into N contiguous chunks and each task of a job array\n"
    "renders one of them with 'shaderwick render ... --chunk K/N --skip-existing'.\n"
    "\n"
    "Usage: shaderwick farm slurm [render options] --tasks N [--partition P] [--time LIMIT]\n"
    "                             [--sbatch-arg ARG ...] [--dry-run]\n"
    "\n"
    "  --tasks N        tasks in the Slurm job array, one chunk of the frames each\n"
    "  --partition P    the partition to run in (default: the cluster's default)\n"
    "  --time LIMIT     time limit per task, as sbatch takes it: MINUTES, HH:MM:SS, D-HH:MM, ...\n"
    "  --sbatch-arg ARG one more sbatch option, written as an #SBATCH line of its own (repeatable):\n"
    "                   --sbatch-arg=--mem=8G --sbatch-arg=--account=show --sbatch-arg=--gres=gpu:1\n"
    "  --dry-run        make every check a submission makes, then print the batch script instead\n"
    "  --help           this text\n"
    "\n"
    "Render options are those of 'shaderwick render --help' (not --list-controls, --list-missing or\n"
    "--list-colorspaces, which render nothing); relative paths among them are made absolute (in a folder whose\n"
    "name holds a frame token they stay as typed: each task starts in the folder). The job is named\n"
    "shaderwick-SHADERFILE.\n"
    "The script is submitted with 'sbatch' and the job id printed. Each task writes its log, one line per\n"
    "frame, to shaderwick-JOB_TASK.log in the folder the job was submitted from. A task without a display\n"
    "renders under 'xvfb-run -a'. Other schedulers: run 'shaderwick render ... --chunk K/N' per task.\n";

// The options whose whole value is a path.
bool isPathOption(const std::string& name) {
    // A value of an option missing from this list is copied as typed: it is neither made absolute
    // nor checked for line breaks.
    return name == "--shader" || name == "--camera" || name == "--output" || name == "--plugin-path" ||
           name == "--colorconfig";
}

// Joins a relative path to the folder; absolute and empty paths stay as they are. Leading "./" are dropped.
std::string absolute(const std::string& path, const std::string& folder) {
    if (path.empty() || path[0] == '/') return path;
    std::string rest = path;
    // The inner loop removes slashes left over after a "./", so ".//shots/a.frag" first becomes
    // "/shots/a.frag" and then "shots/a.frag". Without it the joined path would hold a double
    // slash. A leading "../" does not match and is kept.
    while (rest.size() >= 2 && rest[0] == '.' && rest[1] == '/') {
        rest.erase(0, 2);
        while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    }
    // "." and "./" name the folder itself, so the result has no trailing "/." or slash.
    if (rest.empty() || rest == ".") return folder;
    return folder == "/" ? "/" + rest : folder + "/" + rest;
}

using PathChange = std::function<std::string(const std::string& option, const std::string& path)>;

// The value with its path part (all of it, "N=PATH" of --input or "shader_file=PATH" of --set) changed.
std::string changeValue(const std::string& option, const std::string& value, const PathChange& change) {
    if (isPathOption(option)) return change(option, value);
    const std::size_t eq = value.find('=');
    if (eq == std::string::npos) return value;
    // The comparison covers the whole name before the first '=', so "shader_file2=x" is left
    // alone. Later '=' signs belong to the path: "shader_file=a=b.frag" changes "a=b.frag".
    if (option == "--input" || (option == "--set" && value.compare(0, eq, "shader_file") == 0)) {
        return value.substr(0, eq + 1) + change(option, value.substr(eq + 1));
    }
    return value;
}

// --set counts even when its control holds no path, because its value must be consumed together
// with it; changeValue then decides whether there is a path to change.
bool takesValue(const std::string& option) { return isPathOption(option) || option == "--input" || option == "--set"; }

// The render arguments with every path changed; both "--opt VALUE" and "--opt=VALUE".
std::vector<std::string> changePaths(const std::vector<std::string>& arguments, const PathChange& change) {
    // The output has one element for each argument, in the same order. Parsing stays with
    // parseCommandLine; this walk recognises just the options that may carry a path.
    std::vector<std::string> out;
    out.reserve(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const std::size_t eq = a.find('=');
        // Splitting at the first '=' leaves nested ones to changeValue: "--set=shader_file=a.frag"
        // gives the option "--set" and the value "shader_file=a.frag".
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos && takesValue(a.substr(0, eq))) {
            out.push_back(a.substr(0, eq + 1) + changeValue(a.substr(0, eq), a.substr(eq + 1), change));
            continue;
        }
        out.push_back(a);
        // The following argument is the value whatever it looks like, and skipping it keeps a
        // value such as "--output" from being read as an option. An option standing last without a
        // value is copied alone, for the render's parser to judge.
        if (takesValue(a) && i + 1 < arguments.size()) {
            out.push_back(changeValue(a, arguments[i + 1], change));
            ++i;
        }
    }
    return out;
}

// A path for an error line: a line break shown as "\n".
std::string shown(const std::string& path) {
    std::string out;
    for (char c : path) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// The word must be given in lower case, since only the text's characters are lowered. A text that
// ends before the word does is no match.
bool startsWithNoCase(const std::string& text, std::size_t at, const char* word) {
    for (std::size_t i = 0; word[i]; ++i) {
        if (at + i >= text.size() || std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    }
    return true;
}

// "--name=VALUE" with the value as sbatch reads it back; any other option as one word.
std::string sbatchOption(const std::string& option) {
    // Only the value is quoted, not the option's name: "--comment=two words" becomes
    // --comment="two words". An option such as "-p long" has no "--" and is quoted as a whole.
    const std::size_t eq = option.find('=');
    if (option.compare(0, 2, "--") != 0 || eq == std::string::npos) return sbatchWord(option);
    return sbatchWord(option.substr(0, eq)) + "=" + sbatchWord(option.substr(eq + 1));
}

// A value for an #SBATCH line or the shell: printable, no spaces or quotes.
bool plainWord(const std::string& text) {
    if (text.empty()) return false;
    // Reading the characters as unsigned lets the bytes of UTF-8 names through; as signed values
    // they could be negative and fail the "c <= ' '" test.
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
    }
    return true;
}

// The chunk with a task's own index: K from the scheduler, N as submitted (a task resubmitted alone with
// `sbatch --array=K` still renders chunk K of N).
std::string chunkArgument(int tasks) {
    // The text goes into the script unquoted by shellQuote, because bash has to expand it in the
    // task. The ":?" form makes bash stop with the message when the index is unset or empty, as
    // when the script is run by hand. For 8 tasks the argument ends in "/8".
    return "\"${SLURM_ARRAY_TASK_ID:?submit this script with sbatch}/" + std::to_string(tasks) + "\"";
}

std::string executablePath() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failure gives an empty string, which runFarm reports.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string currentFolder() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Exit code 2 marks a mistake on the command line; callers pass 1 when the folder or the program's
// location is the obstacle. Line breaks become spaces so that the error stays one line, which is
// why paths go through shown() first.
FarmParseResult farmFail(std::string message, int exitCode = 2) {
    for (char& c : message) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    FarmParseResult r;
    r.action = FarmParseResult::Action::Fail;
    r.text = msg::cli::kErrorPrefix + message;
    r.exitCode = exitCode;
    return r;
}

// Reads "--name VALUE" or "--name=VALUE" at args[*i]; false when args[*i] is another option.
bool optionValue(const std::vector<std::string>& args, std::size_t* i, const std::string& name, std::string* value,
                 bool* missing) {
    // On a match *i ends on the last argument consumed, so the caller's loop continues after the
    // value. True does not mean that a value was found: callers have to look at *missing before
    // using it.
    const std::string& a = args[*i];
    if (a == name) {
        if (*i + 1 >= args.size()) {
            *missing = true;
            return true;
        }
        *value = args[++*i];
        return true;
    }
    // Comparing with the '=' included keeps "--timeout=5" from matching "--time". "--time=" gives
    // an empty value with *missing left false, so callers check for emptiness themselves.
    if (a.compare(0, name.size() + 1, name + "=") == 0) {
        *value = a.substr(name.size() + 1);
        return true;
    }
    return false;
}

// The folder part of a path; "." for a bare name.
std::string folderOf(const std::string& path) {
    // "shots/a.exr" gives "shots", "/a.exr" gives "/" and "a.exr" gives ".", so the result can go
    // to stat in each case.
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The executable in PATH, as the shell would find it; empty when there is none.
std::string findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry in PATH means the current folder, by the shell's convention.
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        struct stat st;
        // Folders usually carry the execute bit too, so access alone would accept a folder named
        // like the program.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

std::string readAll(int fd) {
    std::string text;
    // The child wrote through a duplicate of this descriptor and both share one file position,
    // which is now at the end; without going back to the start nothing would be read.
    lseek(fd, 0, SEEK_SET);
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

// Whether the render's shader text (the last one given) is a Shadertoy program: JSON, which starts with '{' or '['.
bool isProgram(const RenderOptions& o) {
    const auto fileText = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    };
    // Each later assignment replaces the earlier one, so a --set of the text or the file wins over
    // the dedicated options, and the last such --set wins over the others. A file that cannot be
    // opened yields empty text, which is no program.
    std::optional<std::string> text;
    if (o.shaderFile) text = fileText(*o.shaderFile);
    if (o.code) text = *o.code;
    for (const auto& [name, value] : o.sets) {
        if (name == "fragment_shader_code") text = value;
        if (name == "shader_file") text = fileText(value);
    }
    if (!text) return false;
    // A UTF-8 byte order mark is not white space to the search below, so its three bytes are
    // skipped first. Text that is blank throughout gives npos and counts as no program.
    std::size_t at = text->compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    at = text->find_first_not_of(" \t\r\n\f\v", at);
    return at != std::string::npos && ((*text)[at] == '{' || (*text)[at] == '[');
}

// Checks, on the submitting machine, what every task will need, so that a mistake fails here at once and not
// in every task of the array.
bool checkBeforeSubmitting(const RenderOptions& o, std::string* error) {
    // Relative paths are looked up from the current folder, which is also the one the script
    // enters before it renders. The first problem found ends the check.
    struct stat st;
    std::vector<std::string> shaderFiles;
    if (o.shaderFile) shaderFiles.push_back(*o.shaderFile);
    for (const auto& [name, value] : o.sets) {
        if (name == "shader_file") shaderFiles.push_back(value);
    }
    // Every shader file named is checked, including one that a later option replaces.
    for (const std::string& file : shaderFiles) {
        if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            *error = "shader file '" + file + "' is missing or not a file";
            return false;
        }
    }
    if (!o.cameraFile.empty() && (stat(o.cameraFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
        *error = "camera file '" + o.cameraFile + "' is missing or not a file";
        return false;
    }
    for (const OutputTarget& target : o.outputs) {
        // Only the folder has to exist; the output file itself is what the tasks will write.
        const std::string folder = folderOf(target.path);
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            *error = "output folder '" + folder + "' does not exist";
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> absoluteRenderPaths(const std::vector<std::string>& arguments, const std::string& folder) {
    return changePaths(arguments, [&](const std::string&, const std::string& path) { return absolute(path, folder); });
}

std::string shellQuote(const std::string& text) {
    // An empty text has to become '' because an unquoted empty word would vanish from the command
    // and shift the arguments after it.
    bool plain = !text.empty();
    for (unsigned char c : text) {
        // The list holds characters that mean nothing to the shell inside a word; anything else,
        // bytes outside ASCII included, may cost quotes but does not change the text.
        if (!(std::isalnum(c) || std::strchr("/._-+=:,@%", c))) plain = false;
    }
    if (plain) return text;
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quoted part is closed, an
            // escaped quote is added and a new part is opened: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Quotes are added only where needed: fire.frag stays as it is, "my fire" gains double quotes, and
// a double quote or backslash inside is escaped as well. A '#' is quoted because it could
// otherwise start a comment.
std::string sbatchWord(const std::string& text) {
    bool quote = text.empty();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '#') quote = true;
        if (c == '"' || c == '\\') {
            quote = true;
            out += '\\';
        }
        out += c;
        // The backslash lands after the word's first letter, so "hetjob.frag" becomes
        // "h\etjob.frag" and the line no longer holds the word in one piece. On an #SBATCH line it
        // would separate the parts of a heterogeneous job.
        if (startsWithNoCase(text, i, "hetjob") || startsWithNoCase(text, i, "packjob")) out += '\\';
    }
    return quote ? "\"" + out + "\"" : out;
}

std::string slurmScript(const SlurmJob& job) {
    // sbatch fills in %A (job) and %a (task); a '%' of the folder's own is written as "%%".
    std::string logPattern;
    // A folder "/jobs/50%" gives "/jobs/50%%/shaderwick-%A_%a.log". The script's own pattern is
    // appended after the loop so that its '%' signs stay single.
    for (std::size_t i = 0; i < job.logFolder.size(); ++i) {
        logPattern += job.logFolder[i];
        if (job.logFolder[i] == '%') logPattern += '%';
    }
    logPattern += "/shaderwick-%A_%a.log";

    // The text depends on the job alone, so a dry run prints exactly what a submission would send.
    // The order matters: sbatch stops reading #SBATCH lines at the first command, so all of them
    // precede the "folder=" line.
    std::ostringstream s;
    s << "#!/bin/bash\n";
    s << "# Written by " << msg::cli::kProgram << " " << SHADERWICK_VERSION << " (farm slurm): frames "
      << job.framesText << " (" << job.frameCount << (job.frameCount == 1 ? " frame" : " frames") << ") in "
      << job.tasks << (job.tasks == 1 ? " task" : " tasks") << ".\n";
    s << "# Task K of the array renders chunk K/" << job.tasks
      << " of the frames and leaves frames whose file exists alone.\n";
    s << "#SBATCH --job-name=" << sbatchWord(job.jobName) << "\n";
    // The range is inclusive and starts at 0 to match the K of --chunk: 8 tasks give 0-7, and with
    // it the chunks 0/8 to 7/8.
    s << "#SBATCH --array=0-" << job.tasks - 1 << "\n";
    s << "#SBATCH --output=" << sbatchWord(logPattern) << "\n";
    // The submitter's display means nothing on another machine: a task sees only a display its node gives it.
    s << "#SBATCH --export=ALL,DISPLAY=\n";
    // Slurm may put a task back in the queue, for instance after a node fails. With
    // --skip-existing the second run leaves the frames already on disk alone and goes on with the
    // rest.
    s << "#SBATCH --requeue\n";
    // An empty partition or time limit means the option was not given; leaving out the line keeps
    // the cluster's default.
    if (!job.partition.empty()) s << "#SBATCH --partition=" << sbatchWord(job.partition) << "\n";
    if (!job.timeLimit.empty()) s << "#SBATCH --time=" << sbatchWord(job.timeLimit) << "\n";
    // After the script's own lines, so that an option of the same name has the last word.
    for (const std::string& a : job.sbatchArguments) s << "#SBATCH " << sbatchOption(a) << "\n";
    s << "\n";
    // Wherever sbatch was run from, a task starts where the job was written, as the render would there.
    s << "folder=" << shellQuote(job.logFolder) << "\n";
    s << "if ! cd -- \"$folder\" 2>/dev/null; then\n";
    // The folder is passed as an argument to printf and not placed in its format, so a '%' in its
    // name is printed as it is.
    s << "  printf 'shaderwick: error: cannot enter %s on %s, the folder the job was submitted from\\n' "
         "\"$folder\" \"$(hostname)\" >&2\n";
    s << "  exit 1\n";
    s << "fi\n";
    // A bash array keeps each argument one word, whatever blanks it holds, when it is expanded as
    // "${render[@]}" below.
    s << "render=(\n  " << shellQuote(job.executable) << " render";
    for (const std::string& a : job.renderArguments) {
        // This only shapes the listing: an argument starting with "--" begins a new line and
        // others follow on the same one. Bash reads both alike within the parentheses.
        s << (a.compare(0, 2, "--") == 0 ? "\n  " : " ") << shellQuote(a);
    }
    // The parser has taken --skip-existing out of the user's arguments and refused --chunk, so
    // each appears once in the command.
    s << "\n  --chunk " << chunkArgument(job.tasks) << "\n  --skip-existing\n)\n";
    s << "echo \"shaderwick: task ${SLURM_ARRAY_TASK_ID} of " << job.tasks
      << " (job ${SLURM_ARRAY_JOB_ID}) on $(hostname)\" >&2\n";
    // The test treats an empty DISPLAY as none, which is what the --export line above leaves
    // unless the node sets one. exec replaces the shell, so the render's exit status becomes the
    // task's.
    s << "if [ -n \"${DISPLAY:-}\" ]; then\n";
    s << "  exec \"${render[@]}\"\n";
    s << "fi\n";
    s << "if ! command -v xvfb-run >/dev/null 2>&1; then\n";
    s << "  echo \"shaderwick: error: no display on $(hostname) and no xvfb-run to make one (install xvfb, or "
         "set DISPLAY in the task)\" >&2\n";
    s << "  exit 1\n";
    s << "fi\n";
    // With -a xvfb-run looks for a free display number, so that several tasks on one node do not
    // collide.
    s << "exec xvfb-run -a -s \"-screen 0 1280x1024x24\" \"${render[@]}\"\n";
    return s.str();
}

FarmParseResult parseFarmCommandLine(int argc, const char* const argv[], const std::string& workingFolder,
                                     const std::string& executable) {
    // Farm options are taken out first, and what remains goes to the render's own parser with a
    // trial chunk. The job is filled in only after both have accepted the line. The folder and the
    // executable are passed in, so the result does not depend on where this process runs.
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
    FarmParseResult help;
    help.action = FarmParseResult::Action::Print;
    help.text = kFarmHelp;
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) return help;
    if (args.empty())
        return farmFail("farm needs a scheduler: shaderwick farm slurm ... (see 'shaderwick farm --help')");
    if (args[0] != "slurm") {
        return farmFail("unknown scheduler '" + args[0] +
                        "' for farm: use 'shaderwick farm slurm' (other schedulers can run 'shaderwick render "
                        "--chunk K/N' in each task)");
    }

    SlurmJob job;
    bool dryRun = false, haveTasks = false;
    std::vector<std::string> render;
    // Arguments are handled from left to right, so a mistake before --help is reported before the
    // help is reached. When --tasks, --partition or --time is repeated, the last one counts.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string value;
        bool missing = false;
        if (a == "--help" || a == "-h") return help;
        if (a == "--dry-run") {
            dryRun = true;
        } else if (optionValue(args, &i, "--tasks", &value, &missing)) {
            int tasks = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), tasks);
            // from_chars reports overflow through ec and stops at the first character that is no
            // digit, so "8x" is caught by the comparison with the end. It accepts neither leading
            // blanks nor a '+'.
            if (missing || ec != std::errc() || end != value.data() + value.size() || tasks < 1 || tasks > kMaxTasks) {
                return farmFail("--tasks needs a whole number from 1 to " + std::to_string(kMaxTasks) +
                                (missing ? std::string() : ", got '" + value + "'"));
            }
            job.tasks = tasks;
            haveTasks = true;
        } else if (optionValue(args, &i, "--partition", &value, &missing)) {
            if (missing || !plainWord(value)) {
                return farmFail("--partition needs a partition name without spaces or quotes" +
                                (missing ? std::string() : ", got '" + value + "'"));
            }
            job.partition = value;
        } else if (optionValue(args, &i, "--time", &value, &missing)) {
            if (missing || !plainWord(value)) {
                return farmFail("--time needs a time limit as sbatch takes it (MINUTES, HH:MM:SS, D-HH:MM, ...)" +
                                (missing ? std::string() : ", got '" + value + "'"));
            }
            job.timeLimit = value;
        } else if (optionValue(args, &i, "--sbatch-arg", &value, &missing)) {
            // The value becomes the rest of an #SBATCH line, where a line break would end the
            // directive. It needs a '-' and at least one more character to be an option at all.
            if (missing || value.size() < 2 || value[0] != '-' || value.find('\n') != std::string::npos) {
                return farmFail("--sbatch-arg needs one sbatch option on one line, such as --sbatch-arg=--mem=8G" +
                                (missing ? std::string() : ", got '" + shown(value) + "'"));
            }
            job.sbatchArguments.push_back(value);
        } else if (a == "--chunk" || a.compare(0, 8, "--chunk=") == 0) {
            return farmFail("farm slurm gives each task its own --chunk: leave it out");
        } else if (a == "--skip-existing") {
            // Every task skips existing frames anyway.
        } else {
            // Render options and their separate values land here in their original order; nothing
            // is judged until the render's parser sees them.
            render.push_back(a);
        }
    }
    if (!haveTasks) return farmFail("farm slurm needs --tasks N, the number of tasks in the job array");

    // The render options are checked exactly as every task will check them.
    std::vector<std::string> renderArgv{msg::cli::kProgram, "render"};
    renderArgv.insert(renderArgv.end(), render.begin(), render.end());
    // Index 0 is valid for every count from 1 up, so this one trial chunk stands for all the
    // tasks.
    renderArgv.insert(renderArgv.end(), {"--chunk", "0/" + std::to_string(job.tasks)});
    std::vector<const char*> pointers;
    // The pointers refer into renderArgv's strings, so the vector must be complete before this
    // loop and stay unchanged until parsing is done.
    for (const std::string& a : renderArgv) pointers.push_back(a.c_str());
    const ParseResult parsed = parseCommandLine(static_cast<int>(pointers.size()), pointers.data());
    if (parsed.action != ParseResult::Action::Render) {
        // Text or errors of the render's parser are handed on with its own exit code, so they read
        // the same as under 'render'.
        FarmParseResult r;
        r.action = parsed.action == ParseResult::Action::Print ? FarmParseResult::Action::Print
                                                               : FarmParseResult::Action::Fail;
        r.text = parsed.text;
        r.exitCode = parsed.exitCode;
        return r;
    }
    // Every task would print and render nothing.
    if (parsed.options.listControls) {
        return farmFail(
            "--list-controls renders nothing, so farm slurm has nothing to hand out: run "
            "'shaderwick render ... --list-controls'");
    }
    if (parsed.options.listMissing) {
        return farmFail(
            "--list-missing renders nothing, so farm slurm has nothing to hand out: run "
            "'shaderwick render ... --list-missing'");
    }
    if (parsed.options.colour.list) {
        return farmFail(
            "--list-colorspaces renders nothing, so farm slurm has nothing to hand out: run "
            "'shaderwick render ... --list-colorspaces'");
    }
    // The folder's path goes into the log's name, where sbatch reads a line break as the end of the directive;
    // a backslash anywhere in it makes sbatch drop every backslash and replace no %A and %a, so that no task
    // could open its log.
    if (workingFolder.find('\n') != std::string::npos) {
        return farmFail("the current folder's path '" + shown(workingFolder) +
                            "' holds a line break, which no batch script can hold: submit from another folder",
                        1);
    }
    if (workingFolder.find('\\') != std::string::npos) {
        return farmFail("the current folder's path '" + workingFolder +
                            "' holds a backslash, with which sbatch cannot name each task's log: submit from "
                            "another folder",
                        1);
    }
    if (executable.find('\n') != std::string::npos) {
        return farmFail("this program's path '" + shown(executable) +
                            "' holds a line break, which no batch script can hold: install it under another path",
                        1);
    }

    std::string broken;
    // changePaths serves as a visitor here: the callback returns each path unchanged and the
    // resulting list is dropped. The first path with a line break is kept for the error.
    changePaths(render, [&](const std::string& option, const std::string& path) {
        if (broken.empty() && path.find('\n') != std::string::npos) {
            broken = option + " '" + shown(path) + "' holds a line break, which no batch script can hold";
        }
        return path;
    });
    if (!broken.empty()) return farmFail(broken);

    job.executable = executable;
    // A frame token in the folder's own name would become one of the paths' tokens: there the paths stay as
    // typed, and each task reads them in the folder, as the render would.
    job.renderArguments = hasFrameToken(workingFolder) ? render : absoluteRenderPaths(render, workingFolder);
    job.logFolder = workingFolder;
    // A "shader_file" given with --set overrides --shader, and the last one wins, so the job is
    // named after the same file whose text isProgram would read last.
    const std::optional<std::string> shaderFile = [&]() -> std::optional<std::string> {
        std::optional<std::string> file = parsed.options.shaderFile;
        for (const auto& [name, value] : parsed.options.sets) {
            if (name == "shader_file") file = value;
        }
        return file;
    }();
    if (shaderFile && !shaderFile->empty()) {
        // For a bare name find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
        // name. Both "fire.frag" and "looks/fire.frag" give "shaderwick-fire.frag".
        job.jobName = "shaderwick-" + shaderFile->substr(shaderFile->find_last_of('/') + 1);
    }
    job.frameCount = parsed.options.frames.size();
    job.framesText = "1";
    // The text as typed is needed for display, so it is picked from the raw arguments and not from
    // the parsed list of frames. The last --frames wins; without one it stays "1".
    for (std::size_t i = 0; i < render.size(); ++i) {
        std::string value;
        bool missing = false;
        if (optionValue(render, &i, "--frames", &value, &missing) && !missing) job.framesText = value;
    }

    FarmParseResult r;
    r.action = dryRun ? FarmParseResult::Action::DryRun : FarmParseResult::Action::Submit;
    r.job = job;
    return r;
}

bool submitToSlurm(const std::string& script, std::string* jobId, std::string* error) {
    const std::string sbatch = findInPath("sbatch");
    if (sbatch.empty()) {
        *error =
            "sbatch not found on PATH: submit from a machine of the Slurm cluster (or use --dry-run to see "
            "the script)";
        return false;
    }
    // Output goes to files and not to pipes because the parent sends the whole script before it
    // reads anything: a child blocked on a full output pipe could leave both waiting for each
    // other.
    char outName[] = "/tmp/shaderwick_sbatch_out_XXXXXX";
    char errName[] = "/tmp/shaderwick_sbatch_err_XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    // With the names removed at once, the files live only as long as their descriptors and nothing
    // is left behind on any way out.
    if (outFd >= 0) unlink(outName);
    if (errFd >= 0) unlink(errName);
    int input[2] = {-1, -1};
    // The pipe is made only if both files opened; otherwise its ends are still -1 and the cleanup
    // loop skips them.
    if (outFd < 0 || errFd < 0 || pipe(input) != 0) {
        *error = std::string("cannot run sbatch: ") + std::strerror(errno);
        for (int fd : {outFd, errFd, input[0], input[1]}) {
            if (fd >= 0) close(fd);
        }
        return false;
    }
    std::cout.flush();
    std::cerr.flush();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        close(input[0]);
        // sbatch reads its script until end of file, which comes only when every write end is
        // closed. With this copy open it would wait for itself forever.
        close(input[1]);
        const char* const sbatchArgv[] = {"sbatch", "--parsable", nullptr};
        execv(sbatch.c_str(), const_cast<char* const*>(sbatchArgv));
        // Reached only when execv fails. The reason goes to the error file, where the parent finds
        // it beside exit status 127, and _exit leaves without flushing stream buffers copied from
        // the parent.
        const std::string why = std::string("cannot run ") + sbatch + ": " + std::strerror(errno) + "\n";
        if (write(STDERR_FILENO, why.data(), why.size()) < 0) _exit(127);
        _exit(127);
    }
    // If the parent kept its read end, a write after sbatch had gone would not fail and could
    // block on a full pipe.
    close(input[0]);
    if (pid < 0) {
        *error = std::string("cannot run sbatch: ") + std::strerror(errno);
        close(input[1]);
        close(outFd);
        close(errFd);
        return false;
    }
    // sbatch may refuse before reading its input; a closed pipe is then no reason to end this process.
    struct sigaction ignore {
    }, previous{};
    // Set after the fork because an ignored signal stays ignored across exec, and sbatch should
    // not inherit that.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    std::size_t written = 0;
    // A pipe may take only part of the text at a time, so the loop goes on from what was written.
    // An error other than an interruption ends it without a message: sbatch's exit status and
    // output decide the result.
    while (written < script.size()) {
        const ssize_t n = write(input[1], script.data() + written, script.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // This gives sbatch its end of input and has to come before waitpid, or the two processes
    // would wait for each other.
    close(input[1]);
    sigaction(SIGPIPE, &previous, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Both files are read after the child has ended, so its output is complete.
    const std::string out = oneLine(readAll(outFd));
    const std::string err = oneLine(readAll(errFd));
    close(outFd);
    close(errFd);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The error text is preferred, then the ordinary output, then the exit status or signal,
        // so that the message has a reason in each case.
        std::string why = err.empty() ? out : err;
        if (why.empty()) {
            why = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                    : "ended by signal " + std::to_string(WTERMSIG(status));
        }
        *error = "sbatch refused the job: " + why;
        return false;
    }
    // --parsable prints "JOBID" or "JOBID;CLUSTER".
    const std::string id = out.substr(0, out.find(';'));
    // Of "123;alpha" the part before the ';' is kept; without a ';' find gives npos and the whole
    // text is taken. Anything but digits is reported as a failure even though sbatch ended with
    // status 0.
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
        *error = "sbatch gave no job id (it printed '" + out + "')";
        return false;
    }
    *jobId = id;
    return true;
}

int runFarm(int argc, const char* const argv[]) {
    const std::string folder = currentFolder();
    const std::string executable = executablePath();
    if (folder.empty() || executable.empty()) {
        std::cerr << msg::cli::kErrorPrefix << "cannot tell the current folder or this program's path" << std::endl;
        return 1;
    }
    // parsed must outlive the second parse below, whose argument pointers refer into its job's
    // strings.
    FarmParseResult parsed = parseFarmCommandLine(argc, argv, folder, executable);
    switch (parsed.action) {
        case FarmParseResult::Action::Print:
            std::cout << parsed.text << std::flush;
            return parsed.exitCode;
        case FarmParseResult::Action::Fail:
            std::cerr << parsed.text << std::endl;
            return parsed.exitCode;
        case FarmParseResult::Action::DryRun:
        case FarmParseResult::Action::Submit:
            break;
    }
    // Checked again with the paths the tasks will use, for a dry run too: its script is meant to be submitted.
    std::vector<const char*> pointers{msg::cli::kProgram, "render"};
    // No --chunk is passed this time; the first parse has already tried it with the same number of
    // tasks.
    for (const std::string& a : parsed.job.renderArguments) pointers.push_back(a.c_str());
    const ParseResult render = parseCommandLine(static_cast<int>(pointers.size()), pointers.data());
    std::string error, jobId;
    if (render.action != ParseResult::Action::Render) {
        std::cerr << render.text << std::endl;
        // A result that merely prints may carry exit code 0, but no job was written or submitted,
        // so 2 is returned in its place.
        return render.exitCode ? render.exitCode : 2;
    }
    if (!checkBeforeSubmitting(render.options, &error)) {
        std::cerr << msg::cli::kErrorPrefix << error << std::endl;
        return 1;
    }
    // With F frames in N equal chunks, task K simulates (K + 1) * F / N of them, which adds up to
    // F * (N + 1) / 2. For 4 tasks that is 1/4 + 2/4 + 3/4 + 4/4 = 2.5 times F. Dividing by 2.0
    // keeps the half.
    if (parsed.job.tasks > 1 && isProgram(render.options)) {
        const int n = parsed.job.tasks;
        std::cerr << msg::cli::kProgram << ": the shader is a Shadertoy program: each task simulates every frame from "
                  << "the first up to its chunk, so " << n << " tasks simulate " << (n + 1) / 2.0
                  << " times the frames of one task ((N + 1) / 2); --tasks 1 costs the least work" << std::endl;
    }
    if (parsed.action == FarmParseResult::Action::DryRun) {
        // The script is all that reaches standard output, since the notice above goes to standard
        // error; it can be redirected straight into a file.
        std::cout << slurmScript(parsed.job) << std::flush;
        return 0;
    }
    if (!submitToSlurm(slurmScript(parsed.job), &jobId, &error)) {
        std::cerr << msg::cli::kErrorPrefix << error << std::endl;
        return 1;
    }
    // The bare id goes to standard output for a calling script to capture, and the readable
    // summary to standard error.
    std::cout << jobId << std::endl;
    std::cerr << msg::cli::kProgram << ": submitted job " << jobId << ": frames " << parsed.job.framesText << " ("
              << parsed.job.frameCount << (parsed.job.frameCount == 1 ? " frame" : " frames") << ") in "
              << parsed.job.tasks << (parsed.job.tasks == 1 ? " task" : " tasks") << "; logs: " << parsed.job.logFolder
              << "/shaderwick-" << jobId << "_*.log" << std::endl;
    return 0;
}

}  // namespace app
