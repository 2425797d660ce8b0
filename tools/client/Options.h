// Everything the command line (and the environment) asked for.
#pragma once

#include <string>
#include <vector>

struct Options {
    std::string command;             // "data", "iso", "audio", "reopen", "blank", ...
    std::vector<std::string> args;   // the words after the command

    // Connection and account
    std::string server;              // host[:port], or several joined by ","; from --server or ZORVEL_SERVER
    bool tls = false;                // through the server's TLS port
    std::string tlsTrust;            // trust this certificate file instead of the system's authorities
    std::string user;                // from --user or ZORVEL_USER; empty: anonymous
    std::string passwordFile;
    std::string newPasswordFile;
    std::string tag;                 // shown on the server's status page
    int connectTimeout = 10;         // seconds
    bool byteNames = false;

    // The disc
    std::string medium = "CD-R";     // CD-R (also CD-RW), DVD+R or DVD+RW
    int speed = 0;                   // 0: the server's default
    int copies = 1;
    bool multi = false;
    bool joliet = true;
    bool rockRidge = true;
    bool hfs = false;
    std::string volumeId;
    bool volumeIdGiven = false;
    std::string bootImage;
    bool verify = false;
    bool simulate = false;
    bool offline = false;
    bool blankFirst = false;
    bool requireEmpty = false;
    bool dao = false;
    bool overburn = false;
    bool oversize = false;           // the disc holds more than a standard one: no size check here
    bool format = false;
    bool dvdVideo = false;
    bool hideContents = false;
    bool manifestOnDisc = false;
    bool fromReader = false;         // check: the disc is in the CD-ROM drive

    // The session
    std::string session;             // store under this ID (logged in only)
    bool noBurn = false;
    std::vector<std::string> links;  // SERVERPATH[=NAME], for "data"
    bool followLinks = true;         // symbolic links in the folder: the files they point to

    // Output
    bool verbose = false;
    bool json = false;
    int limit = 20;                  // jobs: how many
    bool help = false;
    bool version = false;
};
