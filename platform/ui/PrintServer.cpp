#include "PrintServer.h"

#include <cups/cups.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

// Where print calls go while the server can not be used: a socket path under
// a file, which fails at once with no server asked.
const char* const NoServer = "/dev/null/no-print-server";

// One look, shared by the thread that asks and the one that waits: the
// waiting one may give up and leave while the asking one still runs.
struct TLook {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    std::string Server;
    TPrintServerLook Result;
    TClock::time_point Deadline;
};

// While the deadline has not passed, a wait on the server goes on.
int WaitOn(http_t*, void* deadline)
{
    return TClock::now() < *static_cast<const TClock::time_point*>(deadline) ? 1 : 0;
}

// A server that asks for a password while it is only looked at gets none: no
// prompt may wait on a terminal.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*)
{
    return nullptr;
}

std::string SilentReason(const std::string& server)
{
    return "le serveur d'impression " + server + " ne répond pas";
}

// Asks the server for its default queue, on a connection of this thread's
// own that gives up at the deadline. Any answer, even a refusal, shows the
// server at work.
TPrintServerLook Ask(TLook& shared)
{
    cupsSetPasswordCB2(NoPassword, nullptr);
    TPrintServerLook look;
    look.Server = cupsServer();
    {
        const std::lock_guard<std::mutex> lock(shared.Lock);
        shared.Server = look.Server;
    }
    TClock::time_point deadline = shared.Deadline;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    http_t* http = httpConnect2(look.Server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                static_cast<int>(std::max<long long>(1, left.count())), nullptr);
    if (!http) {
        if (TClock::now() >= deadline) {
            look.State = TPrintServerState::Silent;
            look.Reason = SilentReason(look.Server);
        } else {
            look.State = TPrintServerState::Absent;
            look.Reason = "le serveur d'impression " + look.Server + " est introuvable";
        }
        return look;
    }
    httpSetTimeout(http, 0.2, WaitOn, &deadline);
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    ipp_t* response = cupsDoRequest(http, request, "/");
    const http_status_t status = httpGetStatus(http);
    if (response || (status >= HTTP_STATUS_CONTINUE && status != HTTP_STATUS_ERROR)) {
        look.State = TPrintServerState::Answers;
    } else if (TClock::now() >= deadline) {
        look.State = TPrintServerState::Silent;
        look.Reason = SilentReason(look.Server);
    } else {
        look.State = TPrintServerState::Absent;
        look.Reason = "le serveur d'impression " + look.Server + " a coupé la connexion";
    }
    ippDelete(response);
    httpClose(http);
    return look;
}

} // namespace

TPrintServerLook LookAtPrintServer(std::chrono::milliseconds wait)
{
    auto shared = std::make_shared<TLook>();
    shared->Deadline = TClock::now() + wait;
    // A thread of its own: its libcups takes the server from the environment
    // and the client's configuration, whatever this thread was sent to, and
    // a name lookup that never ends holds it alone.
    std::thread([shared] {
        TPrintServerLook look = Ask(*shared);
        const std::lock_guard<std::mutex> lock(shared->Lock);
        shared->Result = std::move(look);
        shared->Finished = true;
        shared->Done.notify_all();
    }).detach();

    TPrintServerLook look;
    {
        std::unique_lock<std::mutex> lock(shared->Lock);
        // A little past the deadline: the asking thread gives up on its own
        // then, and says why.
        if (shared->Done.wait_until(lock, shared->Deadline + std::chrono::milliseconds(500),
                                    [&shared] { return shared->Finished; }))
            look = shared->Result;
        else {
            look.State = TPrintServerState::Silent;
            look.Server = shared->Server;
            look.Reason = SilentReason(look.Server);
        }
    }
    // This thread's print calls: to the server, read again from the
    // environment and the configuration, or nowhere. Either way its open
    // connection is closed.
    cupsSetServer(look.State == TPrintServerState::Answers ? nullptr : NoServer);
    return look;
}

void ForgetPrintServerAnswer()
{
    // A request that is no request: libcups turns it down without a
    // connection, and that refusal becomes this thread's last answer.
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, nullptr, "/"));
}

bool PrintServerTookJob(std::string& reason)
{
    if (cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE)
        return true;
    const char* text = cupsLastErrorString();
    reason = text ? text : "";
    return false;
}
