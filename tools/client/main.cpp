// zorvel-burn: a command-line client of the Zorvel writer protocol.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "ClientTls.h"
#include "CommandLine.h"
#include "Commands.h"
#include "ExitCode.h"
#include "Interrupt.h"
#include "JsonEvents.h"
#include "ProgressDisplay.h"
#include "ServerChoice.h"

#ifndef ZORVEL_VERSION
// Stands in when the build defines no version.
#define ZORVEL_VERSION "unknown"
#endif

namespace {

// Falls back to 80 columns when standard output is no terminal or the terminal gives its width as
// 0.
int terminalWidth()
{
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Looked for before parsing, because a usage error leaves options unfilled and the handler
    // must still know whether JSON is wanted.
    bool json = false;
    for (const std::string& a : args)
        json = json || a == "--json";

    Options options;
    try {
        options = CommandLine::parse(args, [](const char* name) { return std::getenv(name); });
    } catch (const UsageError& e) {
        if (json)
            JsonEvents(stdout).report(Event("error").set("kind", "usage").set("text", e.what()).set("exit", exitUsage));
        // Goes to stderr in JSON mode too, so stdout carries nothing but the event.
        std::fprintf(stderr, "zorvel-burn: %s\n", e.what());
        return exitUsage;
    }
    if (options.help) {
        std::fputs(CommandLine::helpText().c_str(), stdout);
        return exitOk;
    }
    if (options.version) {
        std::printf("zorvel-burn %s\n", ZORVEL_VERSION);
        return exitOk;
    }

    // Comes after the exits for help and version, so neither of them touches the TLS settings.
    ClientTls::configure(options.tls, options.tlsTrust);
    // Declared outside the try block, because the handler reports the error through it.
    std::unique_ptr<Reporter> reporter;
    if (options.json)
        reporter = std::make_unique<JsonEvents>(stdout);
    else
        reporter = std::make_unique<ProgressDisplay>(stdout, stderr, ::isatty(STDOUT_FILENO) == 1, terminalWidth(),
                                                     options.verbose);
    Interrupt::install();
    try {
        options.server = ServerChoice::choose(options);
        Commands::run(options, *reporter);
    } catch (const ClientError& e) {
        Event error("error");
        error.set("kind", e.kind()).set("text", e.what()).set("exit", static_cast<int>(e.code()));
        if (!e.advice().empty())
            error.set("advice", e.advice());
        reporter->report(error);
        // The process ends with the same code that the event carries as "exit".
        return e.code();
    }
    return exitOk;
}
