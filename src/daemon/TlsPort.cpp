/*
 * Accepts TLS connections on a port of their own and passes the decrypted side of each to the same
 * startConnection that plain connections use. open runs before the log is available and so returns
 * a failure as text inside the TlsPort; serve, called later, logs that text or moves the port into
 * a thread that accepts for the rest of the process.
 */
#include "daemon/TlsPort.h"

#include <chrono>
#include <thread>

#include "config/Config.h"
#include "daemon/Zorvel.h"
#include "io/Sys.h"
#include "io/Thread.h"
#include "io/TlsRelay.h"
#include "lang/Exception.h"
#include "lang/Log.h"

// Owns the port, and with it the listener and the TLS context. Relays refer to the context, which
// stays valid because run never returns.
class TlsAcceptLoop : public Thread {
public:
    explicit TlsAcceptLoop(std::unique_ptr<TlsPort> port) : port_(std::move(port)) {}

    void run() override
    {
        for (;;) {
            try {
                std::unique_ptr<Socket> socket = port_->socket_->accept();
                // Each connection gets a relay on its own thread, so a slow client does not hold
                // up the next accept.
                auto relay = std::make_unique<TlsRelay>(*port_->context_, std::move(socket),
                                                        [](std::unique_ptr<Socket> plain) {
                                                            return Zorvel::startConnection(std::move(plain));
                                                        });
                int err = Thread::start(std::move(relay));
                if (err != 0)
                    Log::get().log(1, emptyString.append("cannot start a thread for a TLS connection: ")
                                          .append(Sys::errorText(err)));
            } catch (const Exception& e) {
                Log::get().log(1, e.message());
                // A listener that fails (no descriptors left) is not asked again at once.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }

private:
    std::unique_ptr<TlsPort> port_;
};

std::unique_ptr<TlsPort> TlsPort::open(const Config& config)
{
    // A null result means that TLS is not configured, which serve passes over silently; a failure
    // yields an object without a socket instead.
    if (config.tlsPortNo == 0 || config.tlsCertificate.isEmpty() || config.tlsKey.isEmpty())
        return nullptr;
    try {
        // The context comes first, so an unusable certificate or key fails before the port is
        // bound.
        auto context = std::make_unique<TlsContext>(config.tlsCertificate, config.tlsKey);
        ServerSocket::Options options;
        options.bindAttempts = 30;
        auto socket = std::make_unique<ServerSocket>(config.tlsPortNo, options);
        return std::make_unique<TlsPort>(std::move(socket), std::move(context));
    } catch (const Exception& e) {
        return std::make_unique<TlsPort>(
            emptyString.append("TLS port ").append(config.tlsPortNo).append(" not served: ").append(e.message()));
    }
}

void TlsPort::serve(std::unique_ptr<TlsPort> port)
{
    if (!port)
        return;
    if (!port->socket_) {
        Log::get().log(1, port->failure_);
        return;
    }
    // Logged before the start, because the port is moved into the loop on the next line and cannot
    // be read afterwards.
    Log::get().log(1, emptyString.append("TLS port ").append(port->socket_->getPort()).append(" served"));
    int err = Thread::start(std::make_unique<TlsAcceptLoop>(std::move(port)));
    if (err != 0)
        Log::get().log(1, emptyString.append("cannot start the TLS port: ").append(Sys::errorText(err)));
}
