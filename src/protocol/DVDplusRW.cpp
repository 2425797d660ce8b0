/*
 * Forwards a connection's drive operations to DVDplusRWWriter, and runs such a server on a
 * socket's descriptor until its session ends.
 */
#include "protocol/DVDplusRW.h"

#include "burn/DVDplusRWWriter.h"
#include "io/Socket.h"

void DVDplusRW::checkDVDWriter()
{
    DVDplusRWWriter::checkDVDWriter();
}

void DVDplusRW::run_cdrecordBlank(const String& mode)
{
    DVDplusRWWriter::run_cdrecordBlank(*this, mode);
}

void DVDplusRW::burnDVD()
{
    DVDplusRWWriter::burnDVD(*this);
}

void runProtocolSession(Socket& socket)
{
    DVDplusRW server(socket.getFd());
    server.run();
}
