/*
 * Keeps the installed services behind a mutex; get() copies them out, so callers need no lock to
 * use them.
 */
#include "web/ApiServices.h"

#include <mutex>

namespace {

std::mutex servicesLock;
ApiServices installed;

}  // namespace

void ApiServices::install(ApiServices services)
{
    std::lock_guard<std::mutex> guard(servicesLock);
    installed = std::move(services);
}

ApiServices ApiServices::get()
{
    std::lock_guard<std::mutex> guard(servicesLock);
    return installed;
}
