/*
 * Fills an ApiServices table with callbacks into the accounts, the server and the status page,
 * then installs it as a whole.
 */
#include "daemon/ApiStartup.h"

#include "protocol/Accounts.h"
#include "protocol/PasswordHash.h"
#include "protocol/Server.h"
#include "status/Status.h"
#include "web/ApiServices.h"

void installApiServices()
{
    ApiServices services;
    // Only the hash of the password goes on to Accounts; the caller gets the sanitized user name
    // back.
    services.login = [](const String& user, const std::string& clearPassword) {
        String hash = hashPassword(clearPassword.c_str());
        Accounts::get().login(user, hash);
        return Accounts::sanitize(user);
    };
    // fetch_add is atomic and returns the value before the increment, so concurrent callers get
    // different numbers.
    services.nextConnectionNumber = [] { return Server::connectionCounter.fetch_add(1); };
    services.connections = &Server::connectedUsers;
    services.configError = &configError;
    services.statistics = [] {
        ApiServices::Statistics stats;
        // Without an installed Status the statistics go back as constructed.
        if (Status::isInstalled()) {
            Status& status = Status::get();
            stats.burnsThisRun = status.burnsThisRun();
            stats.mbThisRun = status.mbThisRun();
            stats.burnsBefore = status.burnsBefore();
            stats.mbBefore = status.mbBefore();
        }
        return stats;
    };
    ApiServices::install(std::move(services));
}
