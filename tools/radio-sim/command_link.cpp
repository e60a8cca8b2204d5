// The command connection of radio-sim as bytes.
#include "tools/radio-sim/command_link.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

// Turns the socket's byte stream into lines and drains queued output to it. Unfinished input and
// unsent output stay in the CommandLink between calls, so partial reads and writes resume where
// they stopped. Both directions run until the socket would block, the connection ends or, when
// writing, the queue is empty or the next byte is not yet due.
LinkStatus commandLink_read(CommandLink *link, std::vector<std::string> *lines, bool *overlong) {
    char buffer[4096];
    for (;;) {
        ssize_t got = recv(link->fd, buffer, sizeof buffer, 0);
        if (got == 0) {
            return LinkStatus::Closed;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // An empty socket is the normal way out of the loop; the lines gathered so far are
            // already in *lines.
            return errno == EAGAIN || errno == EWOULDBLOCK ? LinkStatus::Open : LinkStatus::Failed;
        }
        link->input.append(buffer, static_cast<size_t>(got));
        size_t start = 0;
        size_t end = 0;
        while ((end = link->input.find('\n', start)) != std::string::npos) {
            lines->push_back(link->input.substr(start, end - start));
            start = end + 1;
        }
        link->input.erase(0, start);
        // Tested after the complete lines are cut off, so only the unfinished rest counts. Bytes
        // that arrive later for the same run begin a new line.
        if (link->input.size() >= LINK_MAX_PENDING) {
            lines->push_back(link->input);
            link->input.clear();
            *overlong = true;
        }
    }
}

void commandLink_queue(CommandLink *link, const std::string &bytes) {
    if (!link->writeShut) {
        link->output += bytes;
    }
}

LinkStatus commandLink_write(CommandLink *link, uint64_t nowNs) {
    while (!link->output.empty()) {
        // After one byte is sent at nowNs, a gap above 0 makes this test end the call on the next
        // pass.
        if (link->byteByByte && nowNs < link->nextByteNs) {
            return LinkStatus::Open;
        }
        size_t length = link->byteByByte ? 1 : link->output.size();
        ssize_t put = send(link->fd, link->output.data(), length, MSG_NOSIGNAL);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK ? LinkStatus::Open : LinkStatus::Failed;
        }
        // send may take fewer bytes than offered; only those are removed, and the loop offers the
        // rest again.
        link->output.erase(0, static_cast<size_t>(put));
        if (link->byteByByte) {
            link->nextByteNs = nowNs + link->byteGapNs;
        }
    }
    return LinkStatus::Open;
}

bool commandLink_pending(const CommandLink *link) {
    return !link->output.empty();
}

uint64_t commandLink_nextWriteNs(const CommandLink *link) {
    return link->byteByByte ? link->nextByteNs : 0;
}
