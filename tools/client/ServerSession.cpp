/*
 * Takes one connection from greeting to goodbye. connect() must come before prepare(), because it
 * creates the client that require(), client() and greeting() dereference. Refusals that matter are
 * thrown as ClientError, and the steps that succeed are told to the reporter.
 */
#include "ServerSession.h"

#include <chrono>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "ExitCode.h"
#include "Password.h"

namespace {

std::string localUserName()
{
    // getpwuid gives null for a user id without a passwd entry.
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    return "unknown";
}

}  // namespace

// options.server must already be a single address that ServerAddress::parse accepts. Options and
// reporter are held by reference and must outlive the session.
ServerSession::ServerSession(const Options& options, Reporter& reporter)
    : options_(options), reporter_(reporter), address_(*ServerAddress::parse(options.server))
{
}

ServerSession::~ServerSession()
{
    if (client_)
        client_->connection().close();
}

void ServerSession::connect()
{
    std::chrono::milliseconds timeout(options_.connectTimeout * 1000);
    Connection connection = Connection::open(address_, timeout);
    client_ = std::make_unique<ProtocolClient>(std::move(connection),
                                               options_.byteNames ? NameCodec::Mode::Bytes : NameCodec::Mode::Characters);
    const Greeting& g = client_->start(timeout);
    // Reported before accepted is checked, so that version and messages are seen even when the
    // server refuses.
    reporter_.report(Event("connected").set("server", address_.text()).set("version", g.version).set("capabilities", g.capabilities));
    for (const std::string& message : g.messages)
        reporter_.report(Event("message").set("source", "greeting").set("text", message));
    if (!g.accepted)
        throw ClientError(exitRefused, "the server refused the connection: " + g.finalText);
}

Reply ServerSession::require(const std::string& what, const std::string& word, const std::vector<std::string>& args)
{
    Reply reply = client_->call(word, args);
    if (!reply.ok)
        throw ClientError(exitRefused, what + ": " + reply.text);
    return reply;
}

void ServerSession::prepare()
{
    require("the server refused protocol version 4", "setProtocol", {"4"});
    utsname system{};
    // The replies to "system" and "user" are not looked at: an ERR there does not stop the
    // session, though a lost connection still throws.
    if (::uname(&system) == 0)
        client_->call("system", {system.sysname, system.release});
    // A tag from the options takes the place of the local user name.
    client_->call("user", {"noID", options_.tag.empty() ? localUserName() : options_.tag});
    if (!options_.user.empty()) {
        std::string password = Password::obtain(options_.passwordFile, "ZORVEL_PASSWORD",
                                                "Password for " + options_.user + " on " + address_.text(), false);
        require("the server refused the login as " + options_.user, "login", {options_.user, password});
        loggedIn_ = true;
        reporter_.report(Event("login").set("user", options_.user));
    } else if (!greeting().has("anonymousUse")) {
        throw ClientError(exitRefused, "the server does not permit anonymous use: log in with --user ID");
    }
}

void ServerSession::close(bool sayQuit)
{
    if (!client_)
        return;
    // quit() waits for the server's answer, while the other branch closes at once.
    if (sayQuit)
        client_->quit();
    else
        client_->connection().close();
}
