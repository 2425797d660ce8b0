#include "protocol/AccountMail.h"

#include <cerrno>
#include <chrono>

#include "io/Process.h"
#include "lang/Exception.h"
#include "lang/Log.h"

namespace {

// The longest the mail program may take to accept its text or to end.
constexpr int mailTimeoutSeconds = 60;

}  // namespace

bool sendMail(const String& subject, const String& address, const std::string& text)
{
    try {
        Process mail("mail");
        mail.addArg("-s");
        mail.addArg(subject);
        mail.addArg("--");
        mail.addArg(address);
        mail.start();

        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(mailTimeoutSeconds);
        std::size_t written = 0;
        while (written < text.size()) {
            ssize_t n = mail.writeStdin(text.data() + written, text.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                continue;
            }
            // A program that is gone (or never started) reads no more: its result tells.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                break;
            if (Clock::now() >= deadline)
                throw Exception(ErrorKind::timeout, "timeout");
            mail.waitIo(1000);
            // Output that the program writes meanwhile must not fill its pipe.
            while (mail.hasBufferedLine() && mail.readLine(0) != nullptr) {
            }
        }
        mail.closeStdin();
        while (mail.readLine(mailTimeoutSeconds) != nullptr) {
        }
        return mail.getResult() == 0;
    } catch (const Exception& e) {
        Log::get().log(1, emptyString.append("mail: ").append(e.message()));
        return false;
    }
}
