// Keeps the node's lines out of a benchmark's report.
#pragma once

#include <iostream>
#include <sstream>

// Standard output goes nowhere for one scope.
struct Silence {
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    ~Silence() { std::cout.rdbuf(old); }
};
