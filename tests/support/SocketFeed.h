#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <stdexcept>
#include <thread>

#include "io/BufferedInputStream.h"
#include "io/Fd.h"

// A connection's input on a real socket: a thread writes the bytes into one end of a
// socket pair in uneven pieces, with a short pause now and then so that the reader
// meets an empty socket mid-block, and then closes it. The other end is read
// through a BufferedInputStream, as a connection reads it.
class SocketFeed {
public:
    explicit SocketFeed(std::string bytes)
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
            throw std::runtime_error("socketpair");
        reader_.reset(ends[0]);
        Fd writer(ends[1]);
        stream_ = std::make_unique<BufferedInputStream>(reader_.get());
        thread_ = std::thread([bytes = std::move(bytes), writer = std::move(writer)] {
            size_t at = 0;
            for (size_t round = 0; at < bytes.size(); ++round) {
                size_t n = std::min(bytes.size() - at, 1000 + round * 7919 % 200000);
                ssize_t put = ::write(writer.get(), bytes.data() + at, n);
                if (put <= 0)
                    return;
                at += static_cast<size_t>(put);
                if (round % 16 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~SocketFeed() { thread_.join(); }

    BufferedInputStream& stream() { return *stream_; }
    // Reads a line (without its newline) through the stream, as a connection reads a
    // command: the stream then holds the first bytes of what follows.
    std::string line()
    {
        std::string text;
        for (int c; (c = stream_->read()) >= 0 && c != '\n';)
            text += static_cast<char>(c);
        return text;
    }
    // What is left until the writer's end.
    std::string rest()
    {
        std::string text;
        for (int c; (c = stream_->read()) >= 0;)
            text += static_cast<char>(c);
        return text;
    }

private:
    Fd reader_;
    std::unique_ptr<BufferedInputStream> stream_;
    std::thread thread_;
};
