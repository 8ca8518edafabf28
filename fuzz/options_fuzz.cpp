// libFuzzer target for the command line of `shaderwick render`: the input is split at NUL bytes into
// arguments. Parsing must never crash, and a failure is one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"shaderwick"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    const app::ParseResult result = app::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (result.action == app::ParseResult::Action::Fail && result.text.find('\n') != std::string::npos &&
        result.text.find('\n') + 1 != result.text.size())
        std::abort();
    return 0;
}
