// The library's message connections against a plain non-blocking WinSock echo loop written here, in
// the same program under the same Wine, with the same peer: a plain blocking WinSock client on two
// threads (one sends, one reads the echoes) on 127.0.0.1. The server side, library or plain loop,
// runs on the main thread as a game's would, turning as fast as it can.
//   Echo/64 and Echo/65536: a batch of messages each way; messages a second and bytes a second.
//   PingPong: 1,000-byte round trips, one at a time; the median and the 99th percentile.
//   PingPongTwoSends/nodelay:0|1: the library's server answers each message with two messages (100
//   and 900 bytes) and the peer waits for both: what TCP_NODELAY on the library's connections is for.
//   EventsWithConnectionsOpen: rounds of ten peers that connect, send a small message each, read the
//   echoes and close; the accept, read and close events the library handles a second with those ten
//   connections open (reference/s) and with 7,990 idle ones open beside them (quvel/s).
//   LetGoInOneFrame/connects_waiting:0 and :1: 2,000 connections let go in one frame of a game (its
//   work and a pump, then a wait to 16 ms): peers that stopped reading, each with an answer the system
//   took only part of, which the library cuts at its stall bound; or connects a server never takes,
//   each with a message queued, which it cuts at its time bound (the library's clock is moved ahead
//   to it). The frames go on until the last is cut. The worst frame's work from the let-go on, the
//   frame of the 2,000 closes included (library_ms), and the worst of 300 frames just before it, with
//   the same connections open (reference_ms).
// Every wait is bounded: a benchmark that cannot get what it needs (a connection refused for want of
// ports or memory, a peer whose answers stop coming) says why on the error line and ends.
#include "Paired.h"

#include "Quvel.h"
#include "QvNetwork.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<char>;

double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(frequency.QuadPart);
}

bool SendAll(SOCKET socket, const char *data, int size)
{
    while (size > 0) {
        const int sent = send(socket, data, size, 0);
        if (sent <= 0) return false;
        data += sent;
        size -= sent;
    }
    return true;
}

bool RecvAll(SOCKET socket, char *data, int size)
{
    while (size > 0) {
        const int got = recv(socket, data, size, 0);
        if (got <= 0) return false;
        data += got;
        size -= got;
    }
    return true;
}

Bytes Framed(int size, char fill)
{
    Bytes wire(4 + (size_t)size, fill);
    const uint32_t length = (uint32_t)size;
    memcpy(wire.data(), &length, 4);
    return wire;
}

// How long any one wait for the peers or the server may take before the benchmark gives up.
constexpr double WaitLimit = 120.0;

bool RecvFramed(SOCKET socket, Bytes *payload)
{
    uint32_t length;
    if (!RecvAll(socket, reinterpret_cast<char *>(&length), 4)) return false;
    payload->resize(length);
    return length == 0 || RecvAll(socket, payload->data(), (int)length);
}

SOCKET Listener(int *port)
{
    SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address);
    listen(server, 4);
    int size = sizeof address;
    getsockname(server, reinterpret_cast<sockaddr *>(&address), &size);
    *port = ntohs(address.sin_port);
    return server;
}

// The error of the last connection refused (0: none), for the benchmark's error line.
std::atomic<int> connectError{0};

sockaddr_in Loopback(int port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((u_short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A peer connected to the port; with receiveBuffer, its system's receive buffer is that small.
SOCKET ConnectTo(int port, int receiveBuffer = 0)
{
    SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (peer == INVALID_SOCKET) {
        connectError = WSAGetLastError();
        return INVALID_SOCKET;
    }
    if (receiveBuffer > 0)
        setsockopt(peer, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&receiveBuffer), sizeof receiveBuffer);
    const sockaddr_in address = Loopback(port);
    if (connect(peer, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        connectError = WSAGetLastError();
        closesocket(peer);
        return INVALID_SOCKET;
    }
    const BOOL on = TRUE;
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    // A server that stops reading or answering fails the peer's calls instead of holding them.
    const DWORD timeoutMs = (DWORD)(WaitLimit * 1000.0);
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeoutMs), sizeof timeoutMs);
    setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&timeoutMs), sizeof timeoutMs);
    return peer;
}

// The benchmark's error line: what failed, and the system's word on the last connection refused.
const char *Failure(const char *what)
{
    static std::string text;
    text = what;
    const int error = connectError.load();
    if (error == WSAEADDRINUSE || error == WSAEADDRNOTAVAIL || error == WSAENOBUFS || error == WSAEMFILE)
        text += ": the machine ran out of ports, sockets or socket memory";
    if (error != 0) text += " (the last connection was refused with WinSock error " + std::to_string(error) + ")";
    return text.c_str();
}

// ---- The two servers ----

struct Server {
    virtual ~Server() = default;
    virtual void Turn() = 0;  // one turn of the server's loop
};

// The library: a game's loop that pumps and echoes every complete message.
struct LibraryServer : Server {
    int handle = -1;
    int twoSends = 0;  // answer each message with two (100 and the rest)
    Bytes buffer = Bytes(1 << 20);
    void Turn() override
    {
        PumpMessages();
        int size;
        while ((size = ReceiveNetworkMessage(handle, buffer.data(), (int)buffer.size())) >= 0) {
            if (twoSends && size > 100) {
                SendNetworkMessage(handle, buffer.data(), 100);
                SendNetworkMessage(handle, buffer.data() + 100, size - 100);
            } else {
                SendNetworkMessage(handle, buffer.data(), size);
            }
        }
    }
};

// The plain loop: a non-blocking socket, received bytes cut into messages by their lengths, each
// complete message queued back and the queue sent as far as the system takes it.
struct PlainServer : Server {
    SOCKET socket = INVALID_SOCKET;
    Bytes in = Bytes(1 << 20), out;
    size_t inUsed = 0, outSent = 0;
    void Turn() override
    {
        for (;;) {
            if (in.size() - inUsed < 65536) in.resize(in.size() * 2);
            const int got = recv(socket, in.data() + inUsed, (int)(in.size() - inUsed), 0);
            if (got <= 0) break;
            inUsed += (size_t)got;
        }
        size_t at = 0;
        while (inUsed - at >= 4) {
            uint32_t length;
            memcpy(&length, in.data() + at, 4);
            if (inUsed - at < 4 + (size_t)length) break;
            out.insert(out.end(), in.begin() + (ptrdiff_t)at, in.begin() + (ptrdiff_t)(at + 4 + length));
            at += 4 + length;
        }
        if (at > 0) {
            memmove(in.data(), in.data() + at, inUsed - at);
            inUsed -= at;
        }
        while (outSent < out.size()) {
            const int sent = send(socket, out.data() + outSent, (int)(out.size() - outSent), 0);
            if (sent <= 0) break;
            outSent += (size_t)sent;
        }
        if (outSent == out.size()) {
            out.clear();
            outSent = 0;
        }
    }
};

// ---- The peer ----

// A plain client of one server: per batch its sender sends count messages of size bytes while its
// reader takes the echoes (expected per message: answers framed messages totalling size bytes).
class Peer {
public:
    explicit Peer(SOCKET socket) : socket(socket)
    {
        reader = std::thread([this] { ReadLoop(); });
    }
    ~Peer()
    {
        stop = 1;
        shutdown(socket, SD_BOTH);
        closesocket(socket);
        reader.join();
    }
    // Sends a batch and turns the server until every echo has come; false when the connection failed
    // or the echoes stopped coming.
    bool Batch(Server &server, int count, int size)
    {
        if (broken.load()) return false;
        expectedBytes = (long long)count * size;
        received = 0;
        done = 0;
        const Bytes message = Framed(size, 'm');
        std::thread sender([this, &message, count] {
            for (int i = 0; i < count; ++i)
                if (!SendAll(socket, message.data(), (int)message.size())) {
                    broken = 1;
                    return;
                }
        });
        Await(server);
        sender.join();
        return done.load() != 0;
    }
    // One message of size bytes and its answers, timed from the peer's side; -1 when they did not come.
    double RoundTrip(Server &server, int size)
    {
        if (broken.load()) return -1.0;
        expectedBytes = size;
        received = 0;
        done = 0;
        const Bytes message = Framed(size, 'p');
        const double start = Now();
        if (!SendAll(socket, message.data(), (int)message.size())) broken = 1;
        Await(server);
        return done.load() ? doneAt.load() - start : -1.0;
    }

private:
    void Await(Server &server)
    {
        const double start = Now();
        while (!done.load() && !broken.load()) {
            server.Turn();
            if (Now() - start > WaitLimit) broken = 1;
        }
    }
    void ReadLoop()
    {
        Bytes payload;
        while (!stop.load()) {
            if (!RecvFramed(socket, &payload)) {
                broken = 1;
                return;
            }
            received += (long long)payload.size();
            if (received.load() >= expectedBytes.load()) {
                doneAt = Now();
                done = 1;
            }
        }
    }
    SOCKET socket;
    std::thread reader;
    std::atomic<int> stop{0}, done{0}, broken{0};
    std::atomic<long long> expectedBytes{0}, received{0};
    std::atomic<double> doneAt{0.0};
};

// The library running windowless with a listening port, and a plain listening socket beside it.
struct Setting {
    bool ready = false;
    int libraryPort = 0, plainPort = 0;
    SOCKET plainListener = INVALID_SOCKET;
};

Setting &Started()
{
    static Setting setting;
    if (setting.ready) return setting;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SetLogOutput(0);
    SetWindowlessMode(1);
    System.GraphicsDisabled = 1;
    if (Quvel_Initialize() != 0 || ListenNetwork(0, L"127.0.0.1") != 0) return setting;
    setting.libraryPort = GetListenNetworkPort();
    setting.plainListener = Listener(&setting.plainPort);
    setting.ready = true;
    return setting;
}

// A library connection and a plain one, each with its peer.
struct Pair {
    LibraryServer library;
    PlainServer plain;
    Peer *libraryPeer = nullptr, *plainPeer = nullptr;
    bool Open()
    {
        Setting &setting = Started();
        if (!setting.ready) return false;
        const SOCKET toLibrary = ConnectTo(setting.libraryPort);
        if (toLibrary == INVALID_SOCKET) return false;
        const double start = Now();
        while ((library.handle = GetNewAcceptNetwork()) < 0 && Now() - start < 10.0) PumpMessages();
        const SOCKET toPlain = ConnectTo(setting.plainPort);
        if (toPlain == INVALID_SOCKET) {
            closesocket(toLibrary);
            return false;
        }
        // Connected, the peer waits in the listener's queue: the accept does not block.
        plain.socket = accept(setting.plainListener, nullptr, nullptr);
        if (library.handle < 0 || plain.socket == INVALID_SOCKET) {
            closesocket(toLibrary);
            closesocket(toPlain);
            return false;
        }
        u_long nonBlocking = 1;
        ioctlsocket(plain.socket, FIONBIO, &nonBlocking);
        const BOOL on = TRUE;
        setsockopt(plain.socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
        libraryPeer = new Peer(toLibrary);
        plainPeer = new Peer(toPlain);
        return true;
    }
    ~Pair()
    {
        delete libraryPeer;
        delete plainPeer;
        if (library.handle >= 0) CloseNetwork(library.handle);
        if (plain.socket != INVALID_SOCKET) closesocket(plain.socket);
        PumpMessages();
    }
};

void Echo(benchmark::State &state)
{
    const int size = (int)state.range(0), count = size <= 1024 ? 2000 : 64;
    Pair pair;
    if (!pair.Open()) {
        state.SkipWithError(Failure("no connection"));
        return;
    }
    paired::Run(
        state, [&] { return pair.libraryPeer->Batch(pair.library, count, size); },
        [&] {
            // Skipped, the run ends after this iteration.
            if (!pair.plainPeer->Batch(pair.plain, count, size)) state.SkipWithError("the plain loop's echoes stopped coming");
        });
    if (state.error_occurred()) return;
    const double libraryRate = count / (state.counters["library_ms"] / 1000.0);
    const double plainRate = count / (state.counters["reference_ms"] / 1000.0);
    state.counters["library_msg_per_s"] = libraryRate;
    state.counters["plain_msg_per_s"] = plainRate;
    state.counters["library_MB_per_s"] = libraryRate * size / 1e6;
    state.counters["plain_MB_per_s"] = plainRate * size / 1e6;
    state.counters["rate_ratio"] = plainRate > 0.0 ? libraryRate / plainRate : 0.0;
}

double Percentile(std::vector<double> samples, double at)
{
    if (samples.empty()) return 0.0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, (size_t)(at * (double)samples.size()))];
}

void PingPong(benchmark::State &state)
{
    Pair pair;
    if (!pair.Open()) {
        state.SkipWithError(Failure("no connection"));
        return;
    }
    std::vector<double> libraryTrips, plainTrips;
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) {
            libraryTrips.push_back(pair.libraryPeer->RoundTrip(pair.library, 1000));
            plainTrips.push_back(pair.plainPeer->RoundTrip(pair.plain, 1000));
            if (libraryTrips.back() < 0.0 || plainTrips.back() < 0.0) {
                state.SkipWithError("an answer did not come");
                return;
            }
        }
    }
    const double library = Percentile(libraryTrips, 0.5), plain = Percentile(plainTrips, 0.5);
    state.counters["library_median_us"] = library * 1e6;
    state.counters["plain_median_us"] = plain * 1e6;
    state.counters["median_ratio"] = plain > 0.0 ? library / plain : 0.0;
    state.counters["library_p99_us"] = Percentile(libraryTrips, 0.99) * 1e6;
    state.counters["plain_p99_us"] = Percentile(plainTrips, 0.99) * 1e6;
}

void PingPongTwoSends(benchmark::State &state)
{
    Pair pair;
    if (!pair.Open()) {
        state.SkipWithError(Failure("no connection"));
        return;
    }
    pair.library.twoSends = 1;
    const BOOL noDelay = state.range(0) ? TRUE : FALSE;
    SOCKET_RECORD *record = Network_GetRecord(pair.library.handle);
    setsockopt(record->Socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay), sizeof noDelay);
    record->NoDelay = 1;  // the library sets the option before a connection's first send unless it is set
    std::vector<double> trips;
    for (auto _ : state)
        for (int i = 0; i < 20; ++i) {
            trips.push_back(pair.libraryPeer->RoundTrip(pair.library, 1000));
            if (trips.back() < 0.0) {
                state.SkipWithError("an answer did not come");
                return;
            }
        }
    state.counters["library_median_us"] = Percentile(trips, 0.5) * 1e6;
    state.counters["library_p90_us"] = Percentile(trips, 0.9) * 1e6;
}

// ---- Events with thousands of connections open ----

// The connections the library holds: the game's, and those let go that have not ended yet.
int LibraryConnections() { return HandleManageTable[QV_HANDLETYPE_NETWORK].Count; }

// Peers number first to count - 1 of peers connected to the library from four threads, while the
// game's loop takes each connection the library accepts into handles; false when a peer was refused
// (a peer refused stops them all: what is missing will not come).
bool ConnectPeers(int port, int first, int count, int receiveBuffer, std::vector<SOCKET> *peers, std::vector<int> *handles)
{
    peers->resize((size_t)count, INVALID_SOCKET);
    const size_t wanted = handles->size() + (size_t)(count - first);
    std::atomic<int> next(first), finished(0), refused(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i; !refused.load() && (i = next++) < count;)
                if (((*peers)[(size_t)i] = ConnectTo(port, receiveBuffer)) == INVALID_SOCKET) refused = 1;
            ++finished;
        });
    const double start = Now();
    while ((finished.load() < 4 || (handles->size() < wanted && !refused.load())) && Now() - start < 300.0) {
        PumpMessages();
        for (int handle; (handle = GetNewAcceptNetwork()) >= 0;) handles->push_back(handle);
    }
    for (std::thread &thread : threads) thread.join();
    return handles->size() == wanted && std::find(peers->begin(), peers->end(), INVALID_SOCKET) == peers->end();
}

// Peers connected to the library and left idle, the library's side of each taken as a game takes it.
class IdleConnections {
public:
    bool Resize(int port, int count)
    {
        const int held = LibraryConnections() - (int)handles.size();
        while ((int)handles.size() > count) {
            CloseNetwork(handles.back());
            handles.pop_back();
        }
        while ((int)peers.size() > count) {
            closesocket(peers.back());
            peers.pop_back();
        }
        // The connections let go end over the next steps, once their peers' closes are read: the
        // next measure starts without them.
        const double start = Now();
        while (LibraryConnections() > held + (int)handles.size() && Now() - start < WaitLimit) PumpMessages();
        const int first = (int)peers.size();
        return count <= first || ConnectPeers(port, first, count, 0, &peers, &handles);
    }

private:
    std::vector<SOCKET> peers;
    std::vector<int> handles;
};

// Rounds of ten peers (one thread) that connect, send a message each, read the echoes and close,
// while the server's loop takes the new connections, echoes and is told of the lost ones: the
// accept, read and close events the library handles a second; -1 when a peer was refused, an echo
// did not come, or the events stopped coming.
double EventRate(int port, int rounds)
{
    constexpr int peers = 10, eventsPerPeer = 3;
    std::atomic<int> done(0), failed(0);
    const Bytes message = Framed(16, 'e');
    const double start = Now();
    std::thread peer([&] {
        SOCKET sockets[peers];
        Bytes echo;
        for (int round = 0; round < rounds && !failed.load(); ++round) {
            for (SOCKET &socket : sockets)
                if ((socket = ConnectTo(port)) == INVALID_SOCKET) failed = 1;
            for (SOCKET socket : sockets)
                if (socket != INVALID_SOCKET && !SendAll(socket, message.data(), (int)message.size())) failed = 1;
            for (SOCKET socket : sockets)
                if (socket != INVALID_SOCKET && !failed.load() && !RecvFramed(socket, &echo)) failed = 1;
            for (SOCKET socket : sockets)
                if (socket != INVALID_SOCKET) closesocket(socket);
        }
        done = 1;
    });
    std::vector<int> open;
    int lost = 0;
    char buffer[64];
    while (!done.load() || (lost < rounds * peers && !failed.load())) {
        if (Now() - start > WaitLimit) failed = 1;
        PumpMessages();
        for (int handle; (handle = GetNewAcceptNetwork()) >= 0;) open.push_back(handle);
        for (int handle : open)
            for (int size; (size = ReceiveNetworkMessage(handle, buffer, (int)sizeof buffer)) >= 0;)
                SendNetworkMessage(handle, buffer, size);
        for (int handle; (handle = GetLostNetwork()) >= 0; ++lost) {
            const auto at = std::find(open.begin(), open.end(), handle);
            if (at != open.end()) open.erase(at);
        }
    }
    peer.join();
    return failed.load() ? -1.0 : double(rounds) * peers * eventsPerPeer / (Now() - start);
}

// The idle connections stay from one repetition to the next: each measures with them first when they
// are there, so that it opens or closes them once (a benchmark that needs the room closes them).
IdleConnections idle;
bool idleOpen = false;

void EventsWithConnectionsOpen(benchmark::State &state)
{
    constexpr int rounds = 100, many = 8000, busy = 10;
    Setting &setting = Started();
    if (!setting.ready) {
        state.SkipWithError("no connection");
        return;
    }
    double withFew = 0.0, withMany = 0.0;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            double &rate = idleOpen ? withMany : withFew;
            rate = EventRate(setting.libraryPort, rounds);
            if (rate < 0.0) {
                state.SkipWithError(Failure("the peers' events stopped coming"));
                return;
            }
            if (pass == 1) break;
            idleOpen = !idleOpen;
            if (!idle.Resize(setting.libraryPort, idleOpen ? many - busy : 0)) {
                state.SkipWithError(Failure("the idle connections could not be opened"));
                return;
            }
        }
    }
    state.counters["quvel/s"] = withMany;
    state.counters["reference/s"] = withFew;
}

// ---- Connections let go ----

// One frame of a game around its work: the work and a pump, then a wait to 16 ms; the work's and
// the pump's milliseconds.
template <typename Work>
double Frame(Work work)
{
    const double start = Now();
    work();
    PumpMessages();
    const double spent = (Now() - start) * 1000.0;
    if (spent < 16.0) Sleep((DWORD)(16.0 - spent));
    return spent;
}

// The library's clock, as the system-function table gives it, moved ahead (it stays ahead).
std::atomic<int64_t> counterAhead{0};
decltype(WinAPI.QueryPerformanceCounter) realCounter;

BOOL WINAPI CounterAhead(LARGE_INTEGER *counter)
{
    const BOOL read = realCounter(counter);
    counter->QuadPart += counterAhead.load();
    return read;
}

void MoveLibraryClockAhead(int milliseconds)
{
    if (!realCounter) {
        realCounter = WinAPI.QueryPerformanceCounter ? WinAPI.QueryPerformanceCounter : &QueryPerformanceCounter;
        WinAPI.QueryPerformanceCounter = CounterAhead;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    counterAhead += (int64_t)milliseconds * frequency.QuadPart / 1000;
}

// Connections of the library to be let go, made as the case says: count peers that connected and
// stopped reading, each sent an answer of which the system took only part (the system's buffer made
// small on the library's side, as a peer that stopped reading leaves it full); or count connects to a
// server whose queue is full, each with a message queued.
class ToLetGo {
public:
    ~ToLetGo()
    {
        for (SOCKET socket : sockets) closesocket(socket);
    }
    bool Stalled(int port, int count)
    {
        // A receive buffer of a few kilobytes, which the peer never reads.
        if (!ConnectPeers(port, 0, count, 4 * 1024, &sockets, &handles)) return false;
        const Bytes answer(64 * 1024, 'a');
        const int small = 8 * 1024;
        for (int handle : handles) {
            setsockopt(Network_GetRecord(handle)->Socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&small),
                       sizeof small);
            SendNetworkMessage(handle, answer.data(), (int)answer.size());
        }
        return true;
    }
    bool Waiting(int count)
    {
        int port = 0;
        const SOCKET server = Listener(&port);
        sockets.push_back(server);
        // Connections the server never accepts fill its queue.
        for (int i = 0; i < 8; ++i) {
            const SOCKET filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            u_long nonBlocking = 1;
            ioctlsocket(filler, FIONBIO, &nonBlocking);
            const sockaddr_in address = Loopback(port);
            connect(filler, reinterpret_cast<const sockaddr *>(&address), sizeof address);
            sockets.push_back(filler);
        }
        for (int i = 0; i < count; ++i) {
            const int handle = ConnectNetwork(L"127.0.0.1", port);
            if (handle < 0) return false;
            handles.push_back(handle);
            SendNetworkMessage(handle, "hello", 5);
        }
        return true;
    }
    std::vector<int> handles;

private:
    std::vector<SOCKET> sockets;
};

void LetGoInOneFrame(benchmark::State &state)
{
    constexpr int count = 2000;
    const bool waiting = state.range(0) != 0;
    Setting &setting = Started();
    if (!setting.ready) {
        state.SkipWithError("no connection");
        return;
    }
    if (idleOpen) {
        if (!idle.Resize(setting.libraryPort, 0)) {
            state.SkipWithError("the idle connections could not be closed");
            return;
        }
        idleOpen = false;
    }
    const int held = LibraryConnections();
    double worstLetGo = 0.0, worstBefore = 0.0, closesFrame = 0.0, untilCut = 0.0;
    for (auto _ : state) {
        ToLetGo connections;
        if (!(waiting ? connections.Waiting(count) : connections.Stalled(setting.libraryPort, count))) {
            state.SkipWithError(Failure("the connections could not all be made"));
            return;
        }
        // The system takes what it can of the answers; the frames after that are the reference.
        for (int i = 0; i < 30; ++i) Frame([] {});
        double worst = 0.0;
        for (int i = 0; i < 300; ++i) worst = std::max(worst, Frame([] {}));
        worstBefore = std::max(worstBefore, worst);
        worst = Frame([&connections] {
            for (int handle : connections.handles) CloseNetwork(handle);
        });
        closesFrame = std::max(closesFrame, worst);
        // A connect still waiting is cut only at the time bound, which is not waited out.
        if (waiting) MoveLibraryClockAhead(QV_NETWORK_LINGER_MS);
        const double letGo = Now();
        while (LibraryConnections() > held && Now() - letGo < WaitLimit) worst = std::max(worst, Frame([] {}));
        if (LibraryConnections() > held) {
            state.SkipWithError("the connections let go were not all cut");
            return;
        }
        worstLetGo = std::max(worstLetGo, worst);
        untilCut = std::max(untilCut, Now() - letGo);
    }
    state.counters["library_ms"] = worstLetGo;
    state.counters["reference_ms"] = worstBefore;
    state.counters["closes_frame_ms"] = closesFrame;
    state.counters["until_cut_s"] = untilCut;
}

}  // namespace

BENCHMARK(Echo)->Arg(64)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PingPong)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PingPongTwoSends)->ArgName("nodelay")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EventsWithConnectionsOpen)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LetGoInOneFrame)->ArgName("connects_waiting")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (Started().ready) Quvel_Terminate();
    WSACleanup();
    return 0;
}
