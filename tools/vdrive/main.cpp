// One program, many names: the name it was started under picks the tool.
#include "Text.h"
#include "Tools.h"

#include <exception>

int main(int argc, char** argv)
{
    std::string name = baseName(argc > 0 ? argv[0] : "vdrive");
    struct Personality {
        const char* prefix;
        int (*run)(int, char**);
    };
    static const Personality personalities[] = {
        {"cdrecord", cdrecordMain},   {"cdrdao", cdrdaoMain},       {"growisofs", growisofsMain},
        {"dvd+rw-format", dvdFormatMain}, {"mkisofs", mkisofsMain}, {"vdrive", controlMain},
    };
    // Matching by prefix lets cdrecord-dummy reach cdrecordMain. No prefix in the table begins
    // another, so the order of the entries does not matter.
    for (const Personality& p : personalities) {
        if (startsWith(name, p.prefix)) {
            // A standard exception from a tool ends as one line on standard error, under the name
            // the program was started with, and exit code 255.
            try {
                return p.run(argc, argv);
            } catch (const std::exception& e) {
                err(name + ": " + e.what() + "\n");
                return 255;
            }
        }
    }
    return controlMain(argc, argv);
}
