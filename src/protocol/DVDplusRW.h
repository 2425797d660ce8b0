#pragma once

#include "protocol/Server.h"

class Socket;

// The class of every writer-protocol connection: a Server with the DVD+RW
// operations of the drive code.
class DVDplusRW : public Server {
public:
    explicit DVDplusRW(int fd) : Server(fd) {}

    // DVD media need writer 0 to have answered the inquiry. Throws
    // "<writer 0's type> does not seem to be a DVD+RW writer".
    void checkDVDWriter() override;
    // A DVD+RW is blanked with growisofs, other media with cdrecord.
    void run_cdrecordBlank(const String& mode) override;
    void burnDVD() override;
};

// Serves a writer-protocol connection: greets the client and runs its commands until
// the session ends. The session is gone before an exception leaves this function.
// The connection thread calls it for a silent peer, the web server for a "QRLP" request.
void runProtocolSession(Socket& socket);
