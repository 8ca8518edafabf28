// shaderwick: renders the Shaderwick node headless, from image files to image files.
#include <cstring>
#include <iostream>
#include <locale>
#include <new>

#include "app/farm.h"
#include "app/fatal.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/render.h"
#include "app/view.h"
#include "common/printable.h"

int main(int argc, char** argv) {
    // Numbers are read and written the same way whatever the user's locale says.
    std::locale::global(std::locale::classic());
    std::cout.imbue(std::locale::classic());
    std::cerr.imbue(std::locale::classic());

    if (argc > 1 && std::strcmp(argv[1], "farm") == 0) return app::runFarm(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "view") == 0) {
        app::installFatalHandlers();
        const int status = app::runView(argc, argv);
        app::markNormalEnd();
        return status;
    }
    const app::ParseResult parsed = app::parseCommandLine(argc, argv);
    if (parsed.action == app::ParseResult::Action::Print) {
        std::cout << parsed.text << std::flush;
        return parsed.exitCode;
    }
    if (parsed.action == app::ParseResult::Action::Fail) {
        std::cerr << parsed.text << std::endl;
        return parsed.exitCode;
    }
    app::installFatalHandlers();
    std::string error;
    int status = 1;
    bool ok = false;
    try {
        ok = app::runRender(parsed.options, &error, &status);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        status = 1;
    }
    // One line, whatever a path or a library's words in it hold.
    if (!ok) std::cerr << msg::cli::kErrorPrefix << printable(error) << std::endl;
    app::markNormalEnd();
    // A run that succeeds may still end with 1: --list-missing found frames to render.
    return ok ? status : (status == 0 ? 1 : status);
}
