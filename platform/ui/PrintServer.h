#pragma once
// The desktop's print server (CUPS), asked within a bounded wait.
//
// Qt's print support talks to the server through libcups, synchronously, on
// the thread that prints: a server that takes the connection and never
// answers would hold the windows for ever. So before the print dialog and
// before a job leaves, the server is asked one small question on a thread of
// its own, for a few seconds at most. The answer decides where the calling
// thread's print calls go until the next look: to the server when it
// answered, otherwise to no server at all, where they fail at once: Qt then
// finds no printer and offers printing into a file only.

#include <chrono>
#include <string>

enum class TPrintServerState {
    Answers, // it answered in time
    Absent,  // nothing there, or it broke the connection off
    Silent,  // no answer within the wait
};

struct TPrintServerLook {
    TPrintServerState State = TPrintServerState::Absent;
    // The server as libcups names it: a socket's path or a host name.
    std::string Server;
    // Why it cannot be used, for the user (empty when it answers).
    std::string Reason;
};

// The longest wait for the print server's answer.
constexpr std::chrono::milliseconds PrintServerWait{3000};

// Asks the print server within the wait, and sends this thread's print
// calls to it, or nowhere, until the next look.
TPrintServerLook LookAtPrintServer(std::chrono::milliseconds wait = PrintServerWait);

// A job for a queue leaves through libcups on this thread, and Qt drops the
// print system's answer. Before the job: forget the last answer, so that a
// job never sent does not pass for one the server took. After it: whether
// the server took the job; if not, why.
void ForgetPrintServerAnswer();
bool PrintServerTookJob(std::string& reason);
