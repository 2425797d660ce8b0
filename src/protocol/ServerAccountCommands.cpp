// login, newAccount and changePassword.
#include "lang/Exception.h"
#include "lang/Log.h"
#include "protocol/AccountMail.h"
#include "protocol/Accounts.h"
#include "protocol/CommandTable.h"
#include "protocol/PasswordHash.h"
#include "protocol/Server.h"

namespace {

// The password argument has already been replaced by its hash.
void login(Server& server, const Command& command)
{
    requireArgs(command, 2, 2);
    // Clients before version 3 have no accounts: the login is only acknowledged.
    if (server.options.protocol >= 3) {
        Accounts::get().login(command.arg(0), command.arg(1));
        // The name as stored: "a:b" and "a_b" are one account with one set of
        // sessions and projects, and a logged-in name never starts with the ":" that
        // marks the sessions of clients without a login.
        server.userName = Accounts::sanitize(command.arg(0));
        server.passwordHash = command.arg(1);
    }
    server.sendOK("LOGIN completed");
}

void newAccount(Server& server, const Command& command)
{
    requireArgs(command, 2, 2);
    const String& id = command.arg(0);
    const String& address = command.arg(1);
    Accounts::checkNewID(id);

    std::string password = randomPassword(8);
    String hash = hashPassword(password.c_str());
    try {
        Accounts::get().add(id, hash, address);
    } catch (...) {
        wipe(password);
        throw;
    }
    std::string text = "User: " + Accounts::sanitize(id).str() + ", Password: " + password + "\n";
    wipe(password);
    bool mailed = sendMail("Quenlar Account", address, text);
    wipe(text);
    if (!mailed) {
        // Nobody knows the password of an account whose mail did not go out.
        try {
            Accounts::get().remove(id);
        } catch (const Exception& e) {
            Log::get().log(1, emptyString.append("Exception: ").append(e.message()));
        }
        throw Exception(emptyString.append("Sending an eMail to ").append(address).append(" failed."));
    }
    server.sendOK("added");
}

void changePassword(Server& server, const Command& command)
{
    requireArgs(command, 1, 1);
    server.requireLogin();
    Accounts::get().changePassword(server.userName, command.arg(0));
    server.sendOK();
}

constexpr CommandEntry entries[] = {
    {"changePassword", changePassword},
    {"login", login},
    {"newAccount", newAccount},
};

}  // namespace

CommandGroup accountCommands()
{
    return entries;
}
