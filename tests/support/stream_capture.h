// Captures what code writes to std::cout or std::cerr for one scope.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Swaps the stream's buffer for a string buffer of its own and puts the old one back on
// destruction, so nested captures of one stream must end in reverse order.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& stream = std::cout) : stream_(stream), old_(stream.rdbuf(buffer_.rdbuf())) {}
    ~StreamCapture() { stream_.rdbuf(old_); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::string text() const { return buffer_.str(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(buffer_.str());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    std::ostream& stream_;
    std::ostringstream buffer_;
    // Stays declared after buffer_: members initialise in declaration order, and this one's
    // initialiser already uses buffer_.
    std::streambuf* old_;
};
