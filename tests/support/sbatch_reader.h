// How sbatch reads the #SBATCH lines of a batch script, for checking the scripts farm slurm writes.
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace sbatch {

// The words sbatch reads from what follows "#SBATCH": blanks split words, either quote groups, a backslash
// takes the next character as it is, and an unquoted '#' ends the line.
inline std::vector<std::string> read(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, escaped = false;
    char quote = 0;
    for (char c : line) {
        if (escaped) {
            word += c;
            escaped = false;
        } else if (c == '\\') {
            escaped = inWord = true;
        } else if (quote) {
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == '#') {
            break;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// sbatch takes a directive line holding either word, in any case, for the start of a heterogeneous job.
inline bool holdsHetjob(std::string line) {
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return line.find("hetjob") != std::string::npos || line.find("packjob") != std::string::npos;
}

// The log file sbatch names from an --output pattern for job A, task a: "%A", "%a" and "%%" replaced. Empty when
// the pattern holds anything else sbatch would change (another '%' or any backslash, which switches off every
// replacement).
inline std::string logName(const std::string& pattern, const std::string& job, const std::string& task) {
    if (pattern.find('\\') != std::string::npos) return {};
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        const char next = i + 1 < pattern.size() ? pattern[++i] : '\0';
        if (next == 'A') {
            out += job;
        } else if (next == 'a') {
            out += task;
        } else if (next == '%') {
            out += '%';
        } else {
            return {};
        }
    }
    return out;
}

// The words of every #SBATCH line of a script, up to its first command, as sbatch hands them to its options.
inline std::vector<std::string> directives(const std::string& script) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find('\n', start);
        if (end == std::string::npos) end = script.size();
        const std::string line = script.substr(start, end - start);
        start = end + 1;
        if (line.rfind("#SBATCH", 0) == 0) {
            for (const std::string& w : read(line.substr(7))) words.push_back(w);
            continue;
        }
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] != '#') break;
    }
    return words;
}

}  // namespace sbatch
