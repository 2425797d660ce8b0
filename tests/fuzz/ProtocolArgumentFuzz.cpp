// Argument decoding of every protocol version, name escapes and the path check.
#include "FuzzInput.h"
#include "lang/Exception.h"
#include "protocol/NameCodec.h"
#include "protocol/Server.h"

// Runs one input through argument decoding for protocols 1 to 4, each with the UTF-8 answer false
// and true, then through encoding, decoding as version 4 and the path check. An Exception counts
// as a refusal; other failures reach the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = fuzz::text(data, size);
    for (int protocol = 1; protocol <= 4; ++protocol) {
        for (bool utf8 : {false, true}) {
            // A fresh copy for each of the eight combinations, so no run sees what an earlier one
            // left in the string.
            std::string argument = text;
            try {
                decodeArgument(argument, protocol, [utf8] { return utf8; });
            } catch (const Exception&) {
            }
        }
    }
    try {
        String encoded = encodeName(String(text));
        std::string decoded = encoded.str();
        decodeArgument(decoded, 4, [] { return true; });
        Server::checkPath(String(text));
    } catch (const Exception&) {
    }
    return 0;
}
