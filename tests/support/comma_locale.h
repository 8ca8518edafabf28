// Makes the process's locale one with a decimal comma for one scope, as a compositor running in a German or French
// locale has it: the global C++ locale always, the C library's too where the machine has such a locale.
#pragma once

#include <clocale>
#include <locale>
#include <string>

class CommaLocale {
public:
    CommaLocale() : cxxBefore_(std::locale::global(std::locale(std::locale::classic(), new CommaPunct))) {
        cBefore_ = std::setlocale(LC_ALL, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
            if (std::setlocale(LC_ALL, name)) {
                cName_ = name;
                break;
            }
        }
    }
    ~CommaLocale() {
        std::setlocale(LC_ALL, cBefore_.c_str());
        std::locale::global(cxxBefore_);
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // For a trace: which C library locale is in force.
    std::string describe() const {
        return cName_.empty() ? "no C library locale with a decimal comma on this machine"
                              : "C library locale " + cName_;
    }

private:
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    std::locale cxxBefore_;
    std::string cBefore_;
    std::string cName_;
};
