/*
 * Runs a test print server over a Unix socket. A single background thread polls a wake pipe, the
 * listening socket and each open connection, appends what each connection sends to that
 * connection's buffer, and cuts complete HTTP requests out of it. Each POST body is decoded as an
 * IPP message through libcups. The operation's name is recorded and a reply is built for the
 * current mode, and the payloads of Print-Job and Send-Document are kept as documents. The
 * recorded operations and documents are shared with the test thread under FLock. Stop writes a
 * byte to the wake pipe, which ends the loop before the listener is closed and the socket file
 * removed.
 */
#include "FakePrintServer.h"

#include <cups/cups.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace prtest {

namespace {

// An HTTP request read whole: its line, its headers (names in lower case)
// and its body, de-chunked.
struct THttpRequest {
    std::string Method;
    std::string Path;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;

    // Returns the first header whose stored, lower-cased name equals name exactly, so callers must
    // pass lower-case names; an absent header and an empty one both give "".
    std::string Header(const std::string& name) const
    {
        for (const auto& [key, value] : Headers)
            if (key == name)
                return value;
        return std::string();
    }
};

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    // For example "  a b \t" gives "a b"; only spaces and tabs are stripped.
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

enum class TParse { Complete, Incomplete, Bad };

// The head of a request at the start of input: its length with the blank
// line, 0 while it is not all there.
std::size_t HeadLength(const std::string& input)
{
    // For "GET / HTTP/1.1\r\n\r\n" the blank line is found at 14, giving 18.
    const auto end = input.find("\r\n\r\n");
    return end == std::string::npos ? 0 : end + 4;
}

void ParseHead(const std::string& head, THttpRequest& request)
{
    // The head always ends with "\r\n\r\n", so the loop below ends on the empty line between those
    // two pairs, which has no colon and adds nothing.
    std::size_t at = head.find("\r\n");
    const std::string line = head.substr(0, at);
    const auto space = line.find(' ');
    request.Method = line.substr(0, space);
    // The path is the text between the first and second spaces: "POST /printers/q HTTP/1.1" gives
    // "/printers/q".
    request.Path = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
    while (at + 2 < head.size()) {
        const std::size_t next = head.find("\r\n", at + 2);
        const std::string header = head.substr(at + 2, next - at - 2);
        const auto colon = header.find(':');
        if (colon != std::string::npos)
            request.Headers.emplace_back(Lower(Trim(header.substr(0, colon))), Trim(header.substr(colon + 1)));
        at = next;
    }
}

// The body after the head, by its length or its chunks; used: the bytes of
// input the body took.
TParse ParseBody(const std::string& input, std::size_t from, THttpRequest& request, std::size_t& used)
{
    // Each chunk is a hex size line, that many bytes, then CRLF, and a size of 0 ends the body.
    // For "5\r\nhello\r\n0\r\n\r\n" the first chunk appends "hello" and moves at to 10, and the
    // zero chunk moves it to 15, so used is 15.
    if (Lower(request.Header("transfer-encoding")) == "chunked") {
        std::size_t at = from;
        std::string body;
        for (;;) {
            const auto lineEnd = input.find("\r\n", at);
            if (lineEnd == std::string::npos)
                return TParse::Incomplete;
            // std::stoul throws when the size line is not hex, and Answer turns that into a
            // dropped connection.
            const std::size_t size = std::stoul(input.substr(at, lineEnd - at), nullptr, 16);
            if (input.size() < lineEnd + 2 + size + 2)
                return TParse::Incomplete;
            body.append(input, lineEnd + 2, size);
            at = lineEnd + 2 + size + 2;
            if (size == 0)
                break;
        }
        request.Body = std::move(body);
        used = at - from;
        return TParse::Complete;
    }
    const std::string length = request.Header("content-length");
    // With no Content-Length the body is empty, and a non-numeric length throws here as well.
    const std::size_t size = length.empty() ? 0 : std::stoul(length);
    if (input.size() < from + size)
        return TParse::Incomplete;
    request.Body = input.substr(from, size);
    used = size;
    return TParse::Complete;
}

// libcups reads and writes IPP messages through these.
struct TReader {
    const std::string& Data;
    std::size_t At = 0;
};

// Copies at most what is left and returns 0 once the string is used up, which libcups sees as end
// of input.
ssize_t ReadIpp(void* context, ipp_uchar_t* buffer, size_t bytes)
{
    auto& reader = *static_cast<TReader*>(context);
    const std::size_t n = std::min(bytes, reader.Data.size() - reader.At);
    std::memcpy(buffer, reader.Data.data() + reader.At, n);
    reader.At += n;
    return static_cast<ssize_t>(n);
}

// Appends everything and reports every byte written, so writing never fails partway.
ssize_t WriteIpp(void* context, ipp_uchar_t* buffer, size_t bytes)
{
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(buffer), bytes);
    return static_cast<ssize_t>(bytes);
}

// Describes the single queue; accepting sets printer-is-accepting-jobs, which is how Refuses mode
// appears in printer listings.
void AddQueue(ipp_t* response, bool accepting)
{
    const std::string uri = std::string("ipp://localhost/printers/") + TFakePrintServer::Queue;
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, TFakePrintServer::Queue);
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported", nullptr, uri.c_str());
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, "file:///dev/null");
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, "File d'essai");
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, "");
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-make-and-model", nullptr, "Corvinel test");
    ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", nullptr, "none");
    ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-type", CUPS_PRINTER_LOCAL | CUPS_PRINTER_COLOR);
    ippAddBoolean(response, IPP_TAG_PRINTER, "printer-is-accepting-jobs", accepting ? 1 : 0);
    ippAddBoolean(response, IPP_TAG_PRINTER, "printer-is-shared", 0);
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-supported", nullptr, "iso_a4_210x297mm");
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr, "iso_a4_210x297mm");
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-supported", nullptr,
                 "application/pdf");
}

// Repeats send until all is out and gives up silently on an error or a closed peer. MSG_NOSIGNAL
// keeps a closed peer from raising SIGPIPE in the test process.
void SendAll(int fd, const std::string& data)
{
    std::size_t at = 0;
    while (at < data.size()) {
        const ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        at += static_cast<std::size_t>(n);
    }
}

} // namespace

struct TFakePrintServer::TClient {
    int Fd = -1;
    std::string Input;
    bool Continued = false; // "100 Continue" sent for the request in progress
};

TFakePrintServer::TFakePrintServer(TMode mode) : FMode(mode)
{
    // The listener is non-blocking so that an accept4 after a poll wake-up that finds no pending
    // connection returns at once instead of stalling the loop.
    FListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = Path();
    // sun_path must also hold the terminating NUL, hence >= rather than >.
    if (FListener < 0 || path.size() >= sizeof address.sun_path)
        throw std::runtime_error("no socket for the print server");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(FListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(FListener, 64) != 0 || pipe2(FWake, O_CLOEXEC) != 0)
        throw std::runtime_error("the print server can not listen on " + path);
    // The thread starts only after the listener and the wake pipe exist, because Serve polls both
    // from its first round.
    FThread = std::thread([this] { Serve(); });
}

TFakePrintServer::~TFakePrintServer()
{
    // Stop joins the thread first, so the pipe's ends are never closed while Serve still polls
    // them.
    Stop();
    close(FWake[0]);
    close(FWake[1]);
}

void TFakePrintServer::Stop()
{
    // A second call, such as the destructor's after an explicit Stop, returns here.
    if (!FThread.joinable())
        return;
    const char byte = 0;
    // The byte makes the pipe's read end readable and breaks the loop; aborting avoids a join that
    // would never return.
    if (write(FWake[1], &byte, 1) != 1)
        std::abort();
    FThread.join();
    // The listener is closed only after the join, so the thread never polls a closed descriptor.
    close(FListener);
    FListener = -1;
    unlink(Path().c_str());
}

std::vector<std::string> TFakePrintServer::Operations() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return FOperations;
}

std::vector<std::string> TFakePrintServer::Documents() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return FDocuments;
}

void TFakePrintServer::Serve()
{
    std::vector<TClient> clients;
    for (;;) {
        // The list is rebuilt each round: index 0 is the wake pipe, 1 the listener, and from 2 on
        // the clients in the order of clients, so fds[i] belongs to clients[i - 2].
        std::vector<pollfd> fds{{FWake[0], POLLIN, 0}, {FListener, POLLIN, 0}};
        for (const TClient& client : clients)
            fds.push_back({client.Fd, POLLIN, 0});
        // A failed poll, for example one interrupted by a signal, is simply retried.
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        // Any event on the wake pipe ends the loop; the byte is never read.
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            const int fd = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ++FConnections;
                clients.push_back(TClient{fd, {}, false});
            }
        }
        // A client accepted in this round lies beyond fds.size() - 2 and is first read in the next
        // round, so the index mapping holds. Closed clients are only marked here and erased after
        // the loop.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            TClient& client = clients[i - 2];
            char buffer[65536];
            const ssize_t n = recv(client.Fd, buffer, sizeof buffer, 0);
            // 0 means the peer closed and a negative value means an error; both drop the
            // connection.
            bool keep = n > 0;
            if (keep) {
                client.Input.append(buffer, static_cast<std::size_t>(n));
                // A silent server reads what comes and never answers.
                if (FMode == TMode::Silent)
                    client.Input.clear();
                else
                    keep = Answer(client);
            }
            if (!keep) {
                close(client.Fd);
                client.Fd = -1;
            }
        }
        clients.erase(std::remove_if(clients.begin(), clients.end(), [](const TClient& c) { return c.Fd < 0; }),
                      clients.end());
    }
    // Connections still open at shutdown are closed here, which is what Stop promises.
    for (const TClient& client : clients)
        close(client.Fd);
}

// Loops because one recv may carry several pipelined requests, each removed from the front of
// Input once answered. It returns true to wait for more bytes, and the head is parsed again on
// each call until its body is complete.
bool TFakePrintServer::Answer(TClient& client)
{
    for (;;) {
        const std::size_t head = HeadLength(client.Input);
        if (head == 0)
            return true;
        THttpRequest request;
        ParseHead(client.Input.substr(0, head), request);
        std::size_t used = 0;
        // ParseBody itself never returns Bad, so Bad survives only when it threw on a malformed
        // size or length.
        TParse body = TParse::Bad;
        try {
            body = ParseBody(client.Input, head, request, used);
        } catch (const std::exception&) {
            // A length that is no number.
        }
        if (body == TParse::Bad)
            return false;
        if (body == TParse::Incomplete) {
            // Sends 100 Continue at most once per request; Continued is reset once the request
            // completes.
            if (!client.Continued && Lower(request.Header("expect")) == "100-continue") {
                SendAll(client.Fd, "HTTP/1.1 100 Continue\r\n\r\n");
                client.Continued = true;
            }
            return true;
        }
        client.Input.erase(0, head + used);
        client.Continued = false;
        // Only POST is answered through IPP; any other method gets an empty 404 and the connection
        // stays open.
        if (request.Method == "POST")
            SendAll(client.Fd, Respond(request.Body));
        else
            SendAll(client.Fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }
}

std::string TFakePrintServer::Respond(const std::string& body)
{
    TReader reader{body};
    ipp_t* request = ippNew();
    ipp_state_t state;
    // Reads until the attributes end; on an error the request keeps what was read so far, and its
    // operation is still recorded below.
    while ((state = ippReadIO(&reader, ReadIpp, 1, nullptr, request)) != IPP_STATE_DATA)
        if (state == IPP_STATE_ERROR)
            break;
    const auto operation = static_cast<ipp_op_t>(ippGetOperation(request));
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FOperations.push_back(ippOpString(operation));
    }
    // The mode is read once, so a SetMode from the test thread cannot change it halfway through
    // one reply.
    const bool refuses = FMode == TMode::Refuses;
    ipp_t* response = ippNewResponse(request);
    switch (operation) {
    case IPP_OP_CUPS_GET_DEFAULT:
    case IPP_OP_CUPS_GET_PRINTERS:
    case IPP_OP_GET_PRINTER_ATTRIBUTES:
        AddQueue(response, !refuses);
        break;
    case IPP_OP_PRINT_JOB:
    case IPP_OP_CREATE_JOB:
    case IPP_OP_VALIDATE_JOB:
        if (refuses) {
            ippSetStatusCode(response, IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS);
            ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_TEXT, "status-message", nullptr,
                         "The printer or class is not accepting jobs.");
            break;
        }
        // Create-Job and Validate-Job carry no document, so only Print-Job stores one here; for
        // Create-Job the document comes with Send-Document.
        if (operation == IPP_OP_PRINT_JOB) {
            const std::lock_guard<std::mutex> lock(FLock);
            FDocuments.push_back(body.substr(reader.At));
        }
        // Every accepted job gets id 1 and the same URI.
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 1);
        ippAddString(response, IPP_TAG_JOB, IPP_TAG_URI, "job-uri", nullptr, "ipp://localhost/jobs/1");
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_PENDING);
        break;
    case IPP_OP_SEND_DOCUMENT: {
        const std::lock_guard<std::mutex> lock(FLock);
        FDocuments.push_back(body.substr(reader.At));
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 1);
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_PENDING);
        break;
    }
    default:
        break;
    }
    std::string out;
    // Resets the response's state so that ippWriteIO writes it from its header.
    ippSetState(response, IPP_STATE_IDLE);
    while ((state = ippWriteIO(&out, WriteIpp, 1, nullptr, response)) != IPP_STATE_DATA)
        if (state == IPP_STATE_ERROR)
            break;
    ippDelete(request);
    ippDelete(response);
    // Content-Length lets the client read exactly the IPP reply, so the connection stays usable
    // for the next request.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(out.size()) +
           "\r\n\r\n" + out;
}

} // namespace prtest
