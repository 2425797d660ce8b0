/*
 * Turns the command line into an Arguments value or throws UsageError. Leading options are
 * consumed one by one, and what remains must be a source and a device, or the device alone when a
 * manifest or identify=on takes the place of the source.
 */
#include "Arguments.h"

#include "Fatal.h"

#include <cerrno>
#include <cstdlib>

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    // Searching backwards from position 0 can only match at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

Arguments parseArguments(const std::vector<std::string>& args)
{
    Arguments result;
    size_t i = 0;
    // Options are recognised only by their key and only ahead of the two
    // paths, so that a source path containing '=' is still a path.
    // A manifest or identify=on stands for the source.
    auto replacesSource = [&](size_t at) {
        return startsWith(args[at], "manifest=") || args[at] == "identify=on";
    };
    // The last two arguments are left as paths unless the first of them replaces the source. So
    // "maxSpeed=8 a=b.iso DEV" stops at a=b.iso, while "manifest=m DEV" goes on and leaves one
    // argument. Other options must come before the manifest: in "manifest=m maxSpeed=8 DEV" the
    // loop stops at maxSpeed=8 and the count check below throws.
    while (args.size() - i > 2 || (args.size() - i == 2 && replacesSource(i))) {
        const std::string& arg = args[i];
        if (startsWith(arg, "maxSpeed=")) {
            const char* text = arg.c_str() + 9;
            char* end = nullptr;
            // strtol sets errno on overflow but does not clear it, so an old value would look like
            // a bad number.
            errno = 0;
            long speed = std::strtol(text, &end, 10);
            if (*text == '\0' || *end != '\0' || errno != 0 || speed <= 0 || speed > 1000)
                throw UsageError(format("invalid speed: %s", arg.c_str()));
            result.maxSpeed = static_cast<int>(speed);
        } else if (startsWith(arg, "defaultFiles=")) {
            result.defaultFiles = arg.substr(13);
            if (result.defaultFiles.empty())
                throw UsageError("defaultFiles= needs a folder");
        } else if (startsWith(arg, "manifest=")) {
            result.manifest = arg.substr(9);
            if (result.manifest.empty())
                throw UsageError("manifest= needs a file");
        } else if (arg == "identify=on") {
            result.identify = true;
        } else {
            throw UsageError(format("unknown option: %s", arg.c_str()));
        }
        ++i;
    }
    if (!result.manifest.empty() || result.identify) {
        if (args.size() - i != 1 || args[i].empty())
            throw UsageError("expected a device after the manifest");
        result.device = args[i];
        return result;
    }
    if (args.size() - i != 2)
        throw UsageError("expected a source and a device");
    result.source = args[i];
    result.device = args[i + 1];
    if (result.source.empty() || result.device.empty())
        throw UsageError("empty source or device");
    return result;
}
