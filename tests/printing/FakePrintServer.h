#pragma once
// A print server for the tests, on a socket of its own in a temporary
// folder (set CUPS_SERVER to Path()), served by a thread: it speaks just
// enough IPP over HTTP for libcups and Qt's print support to list its one
// queue and send it jobs. It can take the jobs, refuse them as a queue set
// to reject jobs does, fall silent (take connections and never answer) or
// go away.

#include "TestUtil.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace prtest {

class TFakePrintServer {
public:
    enum class TMode {
        Takes,   // answers everything and takes jobs
        Refuses, // answers everything, refuses jobs: the queue rejects them
        Silent,  // takes connections and never answers
    };

    // The one queue, the server's default.
    static constexpr const char* Queue = "Corvinel-essai";

    explicit TFakePrintServer(TMode mode);
    ~TFakePrintServer();
    TFakePrintServer(const TFakePrintServer&) = delete;
    TFakePrintServer& operator=(const TFakePrintServer&) = delete;

    // The socket, as CUPS_SERVER names it.
    std::string Path() const { return FDir.File("cups.sock"); }
    // How it behaves from now on (also on connections already open).
    void SetMode(TMode mode) { FMode = mode; }
    // Goes away: the socket is closed and removed, open connections dropped.
    void Stop();

    // Connections taken so far.
    int Connections() const { return FConnections; }
    // The IPP operations asked, by name ("Create-Job", ...), in order.
    std::vector<std::string> Operations() const;
    // The documents of the jobs taken, whole.
    std::vector<std::string> Documents() const;

private:
    struct TClient;
    void Serve();
    // Answers the requests complete in the client's input; false when the
    // connection is to be dropped.
    bool Answer(TClient& client);
    std::string Respond(const std::string& body);

    testutil::TempDir FDir;
    std::atomic<TMode> FMode;
    std::atomic<int> FConnections{0};
    int FListener = -1;
    int FWake[2] = {-1, -1};
    mutable std::mutex FLock;
    std::vector<std::string> FOperations;
    std::vector<std::string> FDocuments;
    std::thread FThread;
};

} // namespace prtest
