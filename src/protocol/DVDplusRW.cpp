#include "protocol/DVDplusRW.h"

#include "config/Config.h"
#include "io/Socket.h"
#include "lang/Exception.h"

void DVDplusRW::checkDVDWriter()
{
    const Config& config = Config::get();
    if (!config.writerInquired[0])
        throw Exception(emptyString.append(config.writerType[0]).append(" does not seem to be a DVD+RW writer"));
}

void runProtocolSession(Socket& socket)
{
    DVDplusRW server(socket.getFd());
    server.run();
}
