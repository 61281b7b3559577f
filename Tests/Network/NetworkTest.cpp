// Connections of the running library against plain WinSock peers on the loopback address: the
// message framing however the bytes are cut, hostile peers, lost peers and the accept path.
#include "Quvel.h"
#include "QvMemory.h"
#include "QvNetwork.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"

#include "../Support/LogText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

class LibraryRun : public ::testing::Environment {
public:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        SetLogOutput(1);
        DeleteFileW(L"Log.txt");
        // A game's server: a window whose message loop the library runs, and that keeps serving while
        // another window has the focus.
        ChangeWindowMode(1);
        SetRunInBackground(1);
        ASSERT_EQ(Quvel_Initialize(), 0);
    }
    void TearDown() override
    {
        Quvel_Terminate();
        WSACleanup();
    }
};

::testing::Environment *const libraryRun = ::testing::AddGlobalTestEnvironment(new LibraryRun);

// Pumps until the condition holds, pausing between pumps unless pauseMs is 0: a game flooded with
// peers or messages pumps on at once, and each of its pumps is the library's own work.
template <typename Condition>
bool PumpUntil(Condition condition, DWORD timeoutMs = 20000, DWORD pauseMs = 1)
{
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs) return false;
        PumpMessages();
        if (pauseMs) Sleep(pauseMs);
    }
    return true;
}

void PumpFor(DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds) {
        PumpMessages();
        Sleep(1);
    }
}

// ---- The plain peer ----

bool SendAll(SOCKET socket, const void *data, int size)
{
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        const int sent = send(socket, at, size, 0);
        if (sent <= 0) return false;
        at += sent;
        size -= sent;
    }
    return true;
}

bool RecvAll(SOCKET socket, void *data, int size)
{
    char *at = static_cast<char *>(data);
    while (size > 0) {
        const int got = recv(socket, at, size, 0);
        if (got <= 0) return false;
        at += got;
        size -= got;
    }
    return true;
}

Bytes Framed(const Bytes &payload)
{
    Bytes wire(4 + payload.size());
    const uint32_t length = (uint32_t)payload.size();
    memcpy(wire.data(), &length, 4);
    if (!payload.empty()) memcpy(&wire[4], payload.data(), payload.size());
    return wire;
}

bool SendFramed(SOCKET socket, const Bytes &payload)
{
    const Bytes wire = Framed(payload);
    return SendAll(socket, wire.data(), (int)wire.size());
}

bool RecvFramed(SOCKET socket, Bytes *payload)
{
    uint32_t length;
    if (!RecvAll(socket, &length, 4)) return false;
    payload->resize(length);
    return length == 0 || RecvAll(socket, payload->data(), (int)length);
}

// 0 when the peer closed the connection, -1 on a time-out or error, else the bytes read.
int RecvWithTimeout(SOCKET socket, DWORD timeoutMs)
{
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeoutMs), sizeof timeoutMs);
    char byte;
    return recv(socket, &byte, 1, 0);
}

SOCKET ConnectTo(int port)
{
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((u_short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        closesocket(socket);
        return INVALID_SOCKET;
    }
    // A library that stops reading or sending makes the peer's calls fail instead of hanging the test.
    const DWORD timeoutMs = 60000;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeoutMs), sizeof timeoutMs);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&timeoutMs), sizeof timeoutMs);
    return socket;
}

Bytes Text(const char *text) { return Bytes(text, text + strlen(text)); }

Bytes Pattern(size_t size, unsigned seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = (unsigned char)(seed * 131 + i * 7 + (i >> 8));
    return bytes;
}

Bytes Receive(int handle)
{
    const int size = GetNetworkMessageSize(handle);
    if (size < 0) return Text("<none>");
    Bytes payload(size);
    EXPECT_EQ(ReceiveNetworkMessage(handle, payload.data(), size), size);
    return payload;
}

// Another thread can take the socket type's lock: no path left it held.
bool LockIsFree()
{
    bool free = false;
    std::thread probe([&free] {
        CRITICAL_SECTION *section = &HandleManageTable[QV_HANDLETYPE_NETWORK].Lock.section;
        free = TryEnterCriticalSection(section) != 0;
        if (free) LeaveCriticalSection(section);
    });
    probe.join();
    return free && Network.ReceiveBusy == 0 && Network.SendBusy == 0;
}

// The connections the library holds: the game's, and those it let go that have not ended yet.
int NetworkHandles() { return HandleManageTable[QV_HANDLETYPE_NETWORK].Count; }

class Peer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (GetListenNetworkPort() < 0) {
            ASSERT_EQ(ListenNetwork(0, L"127.0.0.1"), 0);
        }
        port = GetListenNetworkPort();
        ASSERT_GT(port, 0);
        handlesAtStart = NetworkHandles();
    }
    void TearDown() override
    {
        if (client != INVALID_SOCKET) closesocket(client);
        if (handle >= 0) CloseNetwork(handle);
        PumpMessages();
        // What the case let go ends in order once its peers' closes are read, before the next case.
        EXPECT_TRUE(PumpUntil([this] { return NetworkHandles() <= handlesAtStart; }, 5000));
    }
    int handlesAtStart = 0;
    // A plain client connected to the library, and the library's handle of that connection.
    void Accept()
    {
        client = ConnectTo(port);
        ASSERT_NE(client, INVALID_SOCKET);
        ASSERT_TRUE(PumpUntil([this] { return (handle = GetNewAcceptNetwork()) >= 0; }));
        EXPECT_EQ(GetNetworkConnectState(handle), 1);
    }
    int port = 0;
    SOCKET client = INVALID_SOCKET;
    int handle = -1;
};

TEST_F(Peer, ALengthSentInTwoHalvesIsTakenOnlyWhole)
{
    Accept();
    const unsigned char header[4] = {5, 0, 0, 0};
    ASSERT_TRUE(SendAll(client, header, 2));
    PumpFor(150);
    EXPECT_EQ(GetNetworkMessageSize(handle), -1);
    ASSERT_TRUE(SendAll(client, header + 2, 2));
    ASSERT_TRUE(SendAll(client, "hello", 5));
    ASSERT_TRUE(PumpUntil([this] { return GetNetworkMessageSize(handle) >= 0; }));
    EXPECT_EQ(Receive(handle), Text("hello"));
}

TEST_F(Peer, EmptyMessagesTravelBothWays)
{
    Accept();
    Bytes wire = Framed({});
    const Bytes next = Framed(Text("x"));
    wire.insert(wire.end(), next.begin(), next.end());
    ASSERT_TRUE(SendAll(client, wire.data(), (int)wire.size()));
    ASSERT_TRUE(PumpUntil([this] { return Network_GetRecord(handle)->ReceivedComplete == 4 + 5; }));
    EXPECT_EQ(GetNetworkMessageSize(handle), 0);
    EXPECT_EQ(ReceiveNetworkMessage(handle, nullptr, 0), 0);
    EXPECT_EQ(Receive(handle), Text("x"));
    EXPECT_EQ(GetNetworkMessageSize(handle), -1);

    EXPECT_EQ(SendNetworkMessage(handle, nullptr, 0), 0);
    EXPECT_EQ(SendNetworkMessage(handle, "y", 1), 0);
    Bytes payload;
    ASSERT_TRUE(RecvFramed(client, &payload));
    EXPECT_TRUE(payload.empty());
    ASSERT_TRUE(RecvFramed(client, &payload));
    EXPECT_EQ(payload, Text("y"));
}

TEST_F(Peer, HundredKilobyteMessagesBothWays)
{
    Accept();
    const Bytes big = Pattern(100 * 1024, 3);
    std::thread sender([this, &big] { SendFramed(client, big); });
    ASSERT_TRUE(PumpUntil([this] { return GetNetworkMessageSize(handle) >= 0; }));
    sender.join();
    EXPECT_EQ(Receive(handle), big);

    Bytes back;
    std::thread receiver([this, &back] { RecvFramed(client, &back); });
    ASSERT_EQ(SendNetworkMessage(handle, big.data(), (int)big.size()), 0);
    ASSERT_TRUE(PumpUntil([this] { return GetNetworkSendQueueSize(handle) == 0; }));
    receiver.join();
    EXPECT_EQ(back, big);
}

// Message i of either side: its size and bytes follow from i, its first bytes carry i.
Bytes NumberedMessage(int i)
{
    std::minstd_rand random((unsigned)i + 1);
    Bytes payload = Pattern(random() % 3000, (unsigned)i);
    if (payload.size() >= 4) memcpy(payload.data(), &i, 4);
    return payload;
}

std::atomic<int> sendCalls;
decltype(WinAPI.WSASend) realSend;
int WSAAPI CountedSend(SOCKET socket, LPWSABUF buffers, DWORD count, LPDWORD sent, DWORD flags, LPWSAOVERLAPPED overlapped,
                       LPWSAOVERLAPPED_COMPLETION_ROUTINE routine)
{
    ++sendCalls;
    return realSend(socket, buffers, count, sent, flags, overlapped, routine);
}

// Counts the library's send calls for the scope.
class SendCounter {
public:
    SendCounter()
    {
        sendCalls = 0;
        realSend = WinAPI.WSASend;
        WinAPI.WSASend = CountedSend;
    }
    ~SendCounter() { WinAPI.WSASend = realSend; }
    SendCounter(const SendCounter &) = delete;
    SendCounter &operator=(const SendCounter &) = delete;
    int Calls() const { return sendCalls.load(); }
};

// Messages that lie across the end of a ring's storage go in and out whole; a wrapped message goes
// out in one call.
TEST_F(Peer, MessagesAcrossTheEndOfTheRings)
{
    Accept();
    // The first message sizes the send ring to 2,004 bytes (its growth rule); the second then wraps.
    const Bytes first = Pattern(1000, 1), second = Pattern(1500, 2);
    {
        SendCounter counter;
        ASSERT_EQ(SendNetworkMessage(handle, first.data(), (int)first.size()), 0);
        ASSERT_EQ(SendNetworkMessage(handle, second.data(), (int)second.size()), 0);
        EXPECT_EQ(counter.Calls(), 2);
    }
    const SOCKET_RECORD *record = Network_GetRecord(handle);
    EXPECT_EQ(record->SendRing.capacity, 2004);
    EXPECT_EQ(record->SendRing.readPosition, 1004 + 1504 - 2004);
    Bytes payload;
    ASSERT_TRUE(RecvFramed(client, &payload));
    EXPECT_EQ(payload, first);
    ASSERT_TRUE(RecvFramed(client, &payload));
    EXPECT_EQ(payload, second);

    // Forty messages one after the other run several times round the receive ring, which keeps its size.
    for (int i = 0; i < 40; ++i) {
        const Bytes message = Pattern(1500 + i, (unsigned)i);
        ASSERT_TRUE(SendFramed(client, message));
        ASSERT_TRUE(PumpUntil([this] { return GetNetworkMessageSize(handle) >= 0; }));
        EXPECT_EQ(Receive(handle), message) << i;
    }
    EXPECT_LE(record->ReceiveRing.capacity, 2 * QV_NETWORK_RECEIVE_ROOM);
}

int WSAAPI OneByteSend(SOCKET socket, LPWSABUF buffers, DWORD count, LPDWORD sent, DWORD flags, LPWSAOVERLAPPED overlapped,
                       LPWSAOVERLAPPED_COMPLETION_ROUTINE routine)
{
    ++sendCalls;
    (void)count;
    WSABUF one = {buffers[0].len > 0 ? 1u : 0u, buffers[0].buf};
    return realSend(socket, &one, 1, sent, flags, overlapped, routine);
}

TEST_F(Peer, ASendThatTheSystemTakesOneByteAtATime)
{
    Accept();
    const Bytes payload = Pattern(300, 9);
    int result;
    {
        SendCounter counter;
        WinAPI.WSASend = OneByteSend;
        result = SendNetworkMessage(handle, payload.data(), (int)payload.size());
        EXPECT_GE(counter.Calls(), 304);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(GetNetworkSendQueueSize(handle), 0);
    Bytes got;
    ASSERT_TRUE(RecvFramed(client, &got));
    EXPECT_EQ(got, payload);
}

// While nothing can go now (the system takes no more, or the step's budget is spent), messages only
// join the queue; when the peer reads again they come in order, the queue going out in a few large
// calls, not one a message.
TEST_F(Peer, MessagesQueuedWhileThePeerDoesNotReadGoTogether)
{
    Accept();
    const Bytes block = Pattern(64 * 1024, 4);
    int blocks = 0;
    while (GetNetworkSendQueueSize(handle) == 0 && blocks < 4096) {
        ASSERT_EQ(SendNetworkMessage(handle, block.data(), (int)block.size()), 0);
        ++blocks;
    }
    ASSERT_GT(GetNetworkSendQueueSize(handle), 0);
    SendCounter counter;
    for (int i = 0; i < 200; ++i) {
        const Bytes message = NumberedMessage(i);
        ASSERT_EQ(SendNetworkMessage(handle, message.data(), (int)message.size()), 0);
    }
    EXPECT_EQ(counter.Calls(), 0);

    std::atomic<int> bad(0), done(0);
    std::thread reader([&] {
        Bytes payload;
        for (int i = 0; i < blocks; ++i)
            if (!RecvFramed(client, &payload) || payload != block) ++bad;
        for (int i = 0; i < 200; ++i)
            if (!RecvFramed(client, &payload) || payload != NumberedMessage(i)) ++bad;
        done = 1;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load() != 0; }));
    if (!done.load()) shutdown(client, SD_BOTH);
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(GetNetworkSendQueueSize(handle), 0);
    EXPECT_LT(counter.Calls(), 100);
}

struct HostileCase {
    uint32_t length;
    int maxMessageSize;
    bool accepted;
};

class HostileLength : public Peer, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileLength, BreaksTheConnectionWithoutAllocating)
{
    const HostileCase c = GetParam();
    SetNetworkMaxMessageSize(c.maxMessageSize);
    Accept();
    const unsigned before = Memory_GetTotalSize();
    Bytes wire = Framed(Text("before"));
    wire.insert(wire.end(), reinterpret_cast<const unsigned char *>(&c.length),
                reinterpret_cast<const unsigned char *>(&c.length) + 4);
    ASSERT_TRUE(SendAll(client, wire.data(), (int)wire.size()));
    if (c.accepted) {
        ASSERT_TRUE(PumpUntil([this] { return Network_GetRecord(handle)->ReceiveRemaining > 0; }));
        EXPECT_EQ(GetLostNetwork(), -1);
        EXPECT_EQ(GetNetworkConnectState(handle), 1);
        EXPECT_EQ(Receive(handle), Text("before"));
    } else {
        // The game is told once, can still take what came whole before, and the next pump deletes it.
        int lost = -1;
        ASSERT_TRUE(PumpUntil([&lost] { return (lost = GetLostNetwork()) >= 0; }));
        EXPECT_EQ(lost, handle);
        EXPECT_EQ(GetLostNetwork(), -1);
        EXPECT_EQ(GetNetworkConnectState(handle), -1);
        EXPECT_EQ(Receive(handle), Text("before"));
        EXPECT_LT(Memory_GetTotalSize(), before + 64 * 1024);
        EXPECT_EQ(RecvWithTimeout(client, 5000), 0);  // the library closed its end
        EXPECT_NE(ReadLogText().find(L"受信メッセージの長さが不正です"), std::wstring::npos);
        PumpMessages();
        EXPECT_EQ(Network_GetRecord(handle), nullptr);
        EXPECT_EQ(GetLostNetwork(), -1);
        EXPECT_TRUE(LockIsFree());
        handle = -1;
    }
    SetNetworkMaxMessageSize(64 * 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Lengths, HostileLength,
                         ::testing::Values(HostileCase{0xFFFFFFFFu, 64 * 1024 * 1024, false},
                                           HostileCase{0x7FFFFFFFu, 64 * 1024 * 1024, false},
                                           HostileCase{64 * 1024 * 1024 + 1, 64 * 1024 * 1024, false},
                                           HostileCase{1001, 1000, false}, HostileCase{1000, 1000, true}));

// A length alone reserves nothing: twenty peers that each announce 60 MiB and send a kilobyte cost
// about what they sent, and the library still answers another peer at once.
TEST_F(Peer, PeersThatAnnounceMuchAndSendLittleCostWhatTheySent)
{
    Accept();
    const unsigned before = Memory_GetTotalSize();
    const uint32_t announced = 60u * 1024 * 1024;
    const Bytes some = Pattern(1000, 5);
    std::vector<SOCKET> peers;
    for (int i = 0; i < 20; ++i) {
        const SOCKET peer = ConnectTo(port);
        ASSERT_NE(peer, INVALID_SOCKET);
        peers.push_back(peer);
        ASSERT_TRUE(SendAll(peer, &announced, 4));
        ASSERT_TRUE(SendAll(peer, some.data(), (int)some.size()));
    }
    std::vector<int> handles;
    const bool arrived = PumpUntil([&handles, announced] {
        for (int accepted; (accepted = GetNewAcceptNetwork()) >= 0;) handles.push_back(accepted);
        if (handles.size() < 20) return false;
        for (int h : handles)
            if (Network_GetRecord(h)->ReceiveRemaining != (int)announced - 1000) return false;
        return true;
    });
    EXPECT_TRUE(arrived);
    EXPECT_LT(Memory_GetTotalSize() - before, 20u * (QV_NETWORK_RECEIVE_ROOM + 4096 + sizeof(SOCKET_RECORD)));
    ASSERT_TRUE(SendFramed(client, Text("still there?")));
    ASSERT_TRUE(PumpUntil([this] { return GetNetworkMessageSize(handle) >= 0; }, 2000));
    EXPECT_EQ(Receive(handle), Text("still there?"));

    for (SOCKET peer : peers) closesocket(peer);
    size_t lost = 0;
    EXPECT_TRUE(PumpUntil([&lost] {
        while (GetLostNetwork() >= 0) ++lost;
        return lost == 20;
    }));
    PumpMessages();
    for (int h : handles) EXPECT_EQ(Network_GetRecord(h), nullptr);
}

// One connection's bulk transfer moves at most a step's budget at each pump, in both directions,
// and another connection's message comes through meanwhile.
TEST_F(Peer, ABulkTransferIsSpreadOverPumpsAndOthersGetThrough)
{
    Accept();
    const SOCKET other = ConnectTo(port);
    ASSERT_NE(other, INVALID_SOCKET);
    int otherHandle = -1;
    ASSERT_TRUE(PumpUntil([&otherHandle] { return (otherHandle = GetNewAcceptNetwork()) >= 0; }));

    const Bytes big = Pattern(24 * 1024 * 1024, 6);
    std::thread sender([this, &big] { SendFramed(client, big); });
    const SOCKET_RECORD *record = Network_GetRecord(handle);
    int pumps = 0, largest = 0, last = 0;
    bool askedOther = false, otherFirst = false;
    const bool whole = PumpUntil(
        [&] {
            const int now = record->ReceiveRing.used;
            largest = std::max(largest, now - last);
            last = now;
            ++pumps;
            if (!askedOther && now > 0) askedOther = SendFramed(other, Text("meanwhile"));
            if (GetNetworkMessageSize(otherHandle) >= 0 && GetNetworkMessageSize(handle) < 0) otherFirst = true;
            return GetNetworkMessageSize(handle) >= 0;
        },
        120000);
    if (!whole) shutdown(client, SD_BOTH);
    sender.join();
    ASSERT_TRUE(whole);
    EXPECT_LE(largest, QV_NETWORK_BYTES_PER_STEP);
    EXPECT_GT(pumps, (int)(big.size() / QV_NETWORK_BYTES_PER_STEP));
    EXPECT_TRUE(otherFirst);
    EXPECT_LE(record->ReceiveRing.capacity, (int)big.size() + 4 + QV_NETWORK_RECEIVE_ROOM);
    EXPECT_EQ(Receive(handle), big);
    EXPECT_EQ(Receive(otherHandle), Text("meanwhile"));

    Bytes back;
    std::thread receiver([this, &back] { RecvFramed(client, &back); });
    ASSERT_EQ(SendNetworkMessage(handle, big.data(), (int)big.size()), 0);
    int queued = GetNetworkSendQueueSize(handle);
    EXPECT_GE(queued, (int)big.size() + 4 - QV_NETWORK_BYTES_PER_STEP);
    largest = 0;
    const bool sent = PumpUntil([&] {
        const int now = GetNetworkSendQueueSize(handle);
        largest = std::max(largest, queued - now);
        queued = now;
        return now == 0;
    });
    if (!sent) shutdown(client, SD_BOTH);
    receiver.join();
    EXPECT_TRUE(sent);
    EXPECT_LE(largest, QV_NETWORK_BYTES_PER_STEP);
    EXPECT_EQ(back, big);
    closesocket(other);
    CloseNetwork(otherHandle);
}

TEST_F(Peer, APeerThatClosesMidMessage)
{
    Accept();
    Bytes wire = Framed(Text("one"));
    const uint32_t partialLength = 100;
    wire.insert(wire.end(), reinterpret_cast<const unsigned char *>(&partialLength),
                reinterpret_cast<const unsigned char *>(&partialLength) + 4);
    wire.insert(wire.end(), 10, 'z');
    ASSERT_TRUE(SendAll(client, wire.data(), (int)wire.size()));
    closesocket(client);
    client = INVALID_SOCKET;

    int lost = -1;
    ASSERT_TRUE(PumpUntil([&lost] { return (lost = GetLostNetwork()) >= 0; }));
    EXPECT_EQ(lost, handle);
    EXPECT_EQ(GetLostNetwork(), -1);  // told once
    EXPECT_EQ(GetNetworkConnectState(handle), -1);
    EXPECT_EQ(Receive(handle), Text("one"));
    EXPECT_EQ(GetNetworkMessageSize(handle), -1);
    PumpMessages();
    EXPECT_EQ(Network_GetRecord(handle), nullptr);
    handle = -1;
}

// ---- Lost connections, told of once ----

// A game's way with a lost connection, a frame at a time: it takes what GetLostNetwork hands out and,
// once told of its connection, closes it when its send queue is empty (with auto-delete, the next pump
// deletes it). It notes whether the handle stayed as it left it meanwhile: lost, with its queue.
class LossWatch {
public:
    LossWatch(int handle, int autoDelete) : handle(handle), autoDelete(autoDelete) {}
    // One frame's look; the send queue's size, -1 once the handle is gone.
    int Frame()
    {
        ++frame;
        TakeLost();
        if (toldAt < 0 && !lost.empty()) toldAt = frame;
        const int queued = closed ? -1 : GetNetworkSendQueueSize(handle);
        if (queued < 0 && goneAt < 0) goneAt = frame;
        if (toldAt >= 0 && !closed && !autoDelete) {
            stayed = stayed && queued >= 0 && GetNetworkConnectState(handle) == -1;
            if (queued == 0) closed = CloseNetwork(handle) == 0;
        }
        return queued;
    }
    bool Ended() const { return closed || goneAt >= 0; }
    // Frames after the end, in which nothing more may be handed out, then what was.
    void Expect()
    {
        for (int i = 0; i < 20; ++i) {
            PumpMessages();
            TakeLost();
            Sleep(1);
        }
        EXPECT_EQ(lost, std::vector<int>{handle});
        if (autoDelete) {
            EXPECT_EQ(goneAt, toldAt + 1);
        } else {
            EXPECT_TRUE(closed);
            EXPECT_TRUE(stayed);
        }
    }

private:
    void TakeLost()
    {
        for (int connection; (connection = GetLostNetwork()) >= 0;) lost.push_back(connection);
    }
    const int handle, autoDelete;
    std::vector<int> lost;
    int frame = 0, toldAt = -1, goneAt = -1;
    bool closed = false, stayed = true;
};

// A plain peer that reads what comes until its connection ends: it starts when told to, and takes
// 64 KB at a time, with a pause of pauseMs between (0: at full speed).
class PeerReader {
public:
    PeerReader(SOCKET socket, DWORD pauseMs)
        : thread([this, socket, pauseMs] {
              while (!go.load()) Sleep(1);
              std::vector<char> buffer(64 * 1024);
              int got;
              while ((got = recv(socket, buffer.data(), (int)buffer.size(), 0)) > 0) {
                  bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
                  taken += got;
                  if (pauseMs) Sleep(pauseMs);
              }
              end = got;
              if (got < 0) error = WSAGetLastError();
              done = 1;
          })
    {
    }
    ~PeerReader()
    {
        go = 1;
        thread.join();
    }
    PeerReader(const PeerReader &) = delete;
    PeerReader &operator=(const PeerReader &) = delete;
    std::atomic<int> go{0}, done{0};
    std::atomic<long long> taken{0};  // the bytes so far
    // Read once done is set: the bytes, and how the connection ended (0: orderly, -1: the error).
    Bytes bytes;
    int end = 1, error = 0;

private:
    std::thread thread;
};

// The reset that ended a peer's reading: Windows fails the read with it. Wine's read ends as at an
// orderly end, but a send then fails with the reset at once, where a connection the library closed in
// order takes it.
void ExpectReset(SOCKET peer, const PeerReader &reader)
{
    if (reader.end == 0) {
        EXPECT_EQ(send(peer, "x", 1, 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    } else {
        EXPECT_EQ(reader.error, WSAECONNRESET);
    }
}

// A plain peer that talks on its connection until told to stop, as game protocols do while they read:
// a 16-byte heartbeat every 10 ms, or a flood of 64 KB messages. It keeps the error of a send that
// failed (0: none did).
class TalkingPeer {
public:
    TalkingPeer(SOCKET socket, bool floods)
        : thread([this, socket, floods] {
              const Bytes message = Framed(Pattern(floods ? 64 * 1024 : 12, 21));
              while (!stop.load()) {
                  if (!SendAll(socket, message.data(), (int)message.size())) {
                      error = WSAGetLastError();
                      break;
                  }
                  if (!floods) Sleep(10);
              }
              done = 1;
          })
    {
    }
    ~TalkingPeer()
    {
        stop = 1;
        thread.join();
    }
    TalkingPeer(const TalkingPeer &) = delete;
    TalkingPeer &operator=(const TalkingPeer &) = delete;
    // Stops it, pumping meanwhile: a flood's last send waits until the library reads.
    bool Stop()
    {
        stop = 1;
        return PumpUntil([this] { return done.load() != 0; });
    }
    std::atomic<int> stop{0}, done{0}, error{0};

private:
    std::thread thread;
};

// Lines the log has had since the given size that say a connection was cut.
int CutLines(size_t logBefore)
{
    const std::wstring log = ReadLogText();
    int count = 0;
    for (size_t at = logBefore; (at = log.find(L"接続を打ち切りました", at)) != std::wstring::npos; ++at) ++count;
    return count;
}

// A plain peer whose connection the game has let go, and that keeps its socket as it is (it neither
// reads the end nor closes): the library waits for its end.
class StayingPeer {
public:
    explicit StayingPeer(int port) : socket(ConnectTo(port))
    {
        int handle = -1;
        if (socket == INVALID_SOCKET || !PumpUntil([&handle] { return (handle = GetNewAcceptNetwork()) >= 0; }) ||
            CloseNetwork(handle) != 0)
            return;
        PumpFor(100);
        letGo = true;
    }
    ~StayingPeer() { closesocket(socket); }
    StayingPeer(const StayingPeer &) = delete;
    StayingPeer &operator=(const StayingPeer &) = delete;
    bool LetGo() const { return letGo; }
    const SOCKET socket;

private:
    bool letGo = false;
};

// The send queue stayed put over five frames: the system takes no more of it.
class QueueStill {
public:
    bool operator()(int queued)
    {
        frames = queued == last ? frames + 1 : 0;
        last = queued;
        return queued > 0 && frames >= 5;
    }

private:
    int last = -1, frames = 0;
};

// A connection of the running library with auto-delete as the case's parameter sets it.
template <typename Param>
class LossCase : public Peer, public ::testing::WithParamInterface<Param> {
protected:
    void SetUp() override
    {
        Peer::SetUp();
        if (this->HasFatalFailure()) return;
        SetNetworkAutoDelete(this->GetParam().autoDelete);
        Accept();
    }
    void TearDown() override
    {
        Peer::TearDown();
        SetNetworkAutoDelete(1);
    }
};

struct HalfClosedCase {
    int answerSize;
    int autoDelete;
};

using HalfClosedPeer = LossCase<HalfClosedCase>;

// A peer sends a request, shuts its sending side and reads the answer slowly; the game answers. A
// large answer meets a full send buffer, after which the socket is selected for the write event too,
// and Wine then reports the peer's close a second time. The game is told of the loss once, and the
// handle stays, its answer going out, until the game closes it (with auto-delete, until the next pump
// deletes the handle); the whole answer arrives either way.
TEST_P(HalfClosedPeer, IsToldOfOnceAndKeepsItsHandle)
{
    const HalfClosedCase c = GetParam();
    ASSERT_TRUE(SendFramed(client, Text("request")));
    ASSERT_EQ(shutdown(client, SD_SEND), 0);
    const Bytes answer = Pattern((size_t)c.answerSize, 12), wire = Framed(answer);
    LossWatch game(handle, c.autoDelete);
    QueueStill full;
    bool answered = false;
    PeerReader reader(client, 1);
    const bool ended = PumpUntil([&] {
        if (!answered && GetNetworkMessageSize(handle) >= 0) {
            EXPECT_EQ(Receive(handle), Text("request"));
            answered = SendNetworkMessage(handle, answer.data(), (int)answer.size()) == 0;
        }
        const int queued = game.Frame();
        // The peer reads once the system takes no more of the answer, or it has all gone.
        if (answered && (queued <= 0 || full(queued))) reader.go = 1;
        return reader.done.load() != 0 && game.Ended();
    });
    if (!ended) shutdown(client, SD_BOTH);
    ASSERT_TRUE(ended);
    game.Expect();
    EXPECT_EQ(reader.end, 0);  // an orderly end after the answer
    EXPECT_EQ(reader.bytes.size(), wire.size());
    EXPECT_TRUE(reader.bytes == wire);
    handle = -1;
}

INSTANTIATE_TEST_SUITE_P(Answers, HalfClosedPeer,
                         ::testing::Values(HalfClosedCase{8 * 1024 * 1024, 0}, HalfClosedCase{8 * 1024, 0},
                                           HalfClosedCase{8 * 1024 * 1024, 1}, HalfClosedCase{8 * 1024, 1}),
                         [](const ::testing::TestParamInfo<HalfClosedCase> &info) {
                             return std::string(info.param.answerSize > 64 * 1024 ? "EightMegabytes" : "EightKilobytes") +
                                    (info.param.autoDelete ? "AutoDeleted" : "KeptUntilClosed");
                         });

struct ResetCase {
    int queueFull;  // the peer resets while the system takes no more of the game's queue, else while idle
    int autoDelete;
};

using ResettingPeer = LossCase<ResetCase>;

// A peer resets its connection, while the game's send queue is full (the system takes no more of it)
// or while nothing is queued; the game goes on sending a message a frame. It is told once; none of its
// queue can go, so the queue is dropped (with a log line) and messages are refused, and the game,
// which closes the connection once its queue is empty, does.
TEST_P(ResettingPeer, IsToldOfOnceAndItsQueueDropped)
{
    const ResetCase c = GetParam();
    const Bytes block = Pattern(1024 * 1024, 13);
    QueueStill full;
    ASSERT_TRUE(PumpUntil([&] {
        const int queued = GetNetworkSendQueueSize(handle);
        if (!c.queueFull) return true;
        if (queued == 0) SendNetworkMessage(handle, block.data(), (int)block.size());
        return full(queued);
    }));
    const size_t logBefore = ReadLogText().size();
    const linger abort = {1, 0};
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abort), sizeof abort), 0);
    closesocket(client);
    client = INVALID_SOCKET;

    LossWatch game(handle, c.autoDelete);
    bool refused = false;
    ASSERT_TRUE(PumpUntil([&] {
        // Idle, the game sends once the connection is lost (the reset then has been taken in).
        if (!refused && (c.queueFull || GetNetworkConnectState(handle) == -1))
            refused = SendNetworkMessage(handle, "state", 5) == -1;
        game.Frame();
        return game.Ended();
    }));
    game.Expect();
    if (!c.autoDelete) {
        EXPECT_TRUE(refused);
        EXPECT_NE(ReadLogText().find(L"送信待ちのデータを破棄しました", logBefore), std::wstring::npos);
    }
    EXPECT_TRUE(LockIsFree());
    handle = -1;
}

INSTANTIATE_TEST_SUITE_P(Moments, ResettingPeer,
                         ::testing::Values(ResetCase{1, 0}, ResetCase{1, 1}, ResetCase{0, 0}),
                         [](const ::testing::TestParamInfo<ResetCase> &info) {
                             return std::string(info.param.queueFull ? "QueueFull" : "Idle") +
                                    (info.param.autoDelete ? "AutoDeleted" : "KeptUntilClosed");
                         });

// ---- What the game queued before it let a connection go ----

// A game's answer of the given megabytes in 64 KB messages, queued in one frame; what the peer must get.
Bytes SendAnswer(int handle, int megabytes)
{
    Bytes wire;
    for (int i = 0; i < megabytes * 16; ++i) {
        const Bytes piece = Pattern(64 * 1024, (unsigned)i), framed = Framed(piece);
        EXPECT_EQ(SendNetworkMessage(handle, piece.data(), (int)piece.size()), 0);
        wire.insert(wire.end(), framed.begin(), framed.end());
    }
    return wire;
}

class HalfClosedPeerAnsweredInPieces : public Peer, public ::testing::WithParamInterface<int> {};

// A peer sends a request, shuts its sending side and reads at full speed; the game, under auto-delete,
// answers in 64 KB messages and takes the lost connections every frame, as a server loop does. The
// handle goes at the pump after the game was told, and the answer still arrives whole, then the end.
TEST_P(HalfClosedPeerAnsweredInPieces, GetsTheWholeAnswer)
{
    Accept();
    ASSERT_TRUE(SendFramed(client, Text("request")));
    ASSERT_EQ(shutdown(client, SD_SEND), 0);
    PeerReader reader(client, 0);
    reader.go = 1;
    Bytes wire;
    std::vector<int> lost;
    const bool ended = PumpUntil([&] {
        if (wire.empty() && GetNetworkMessageSize(handle) >= 0) {
            EXPECT_EQ(Receive(handle), Text("request"));
            wire = SendAnswer(handle, GetParam());
        }
        for (int connection; (connection = GetLostNetwork()) >= 0;) lost.push_back(connection);
        return reader.done.load() != 0;
    });
    if (!ended) shutdown(client, SD_BOTH);
    ASSERT_TRUE(ended);
    EXPECT_EQ(reader.end, 0);
    EXPECT_EQ(reader.bytes.size(), wire.size());
    EXPECT_TRUE(reader.bytes == wire);
    EXPECT_EQ(lost, std::vector<int>{handle});
    EXPECT_EQ(GetNetworkSendQueueSize(handle), -1);
    handle = -1;
}

INSTANTIATE_TEST_SUITE_P(Megabytes, HalfClosedPeerAnsweredInPieces, ::testing::Values(1, 4, 16));

// A 16 MB answer and the close in the same frame: the handle is gone at once, and the peer gets all of
// it, then an orderly end.
TEST_F(Peer, ACloseRightAfterALargeAnswerStillSendsItAll)
{
    Accept();
    PeerReader reader(client, 0);
    const Bytes wire = SendAnswer(handle, 16);
    ASSERT_EQ(CloseNetwork(handle), 0);
    EXPECT_EQ(GetNetworkSendQueueSize(handle), -1);
    EXPECT_EQ(CloseNetwork(handle), -1);
    reader.go = 1;
    const bool ended = PumpUntil([&] { return reader.done.load() != 0; });
    if (!ended) shutdown(client, SD_BOTH);
    ASSERT_TRUE(ended);
    EXPECT_EQ(reader.end, 0);
    EXPECT_EQ(reader.bytes.size(), wire.size());
    EXPECT_TRUE(reader.bytes == wire);
    handle = -1;
}

// A peer that stops reading: the answer closed behind it waits, and once the peer has taken nothing for
// the bound, what is left is cut with a line in the log, and the peer sees a reset, not an orderly end.
// Once the system takes no more, 4 MB more are queued: the system may still take a little later (its
// buffers grow), but not all of that.
TEST_F(Peer, AnAnswerThePeerStopsTakingIsCutWithAReset)
{
    Accept();
    QueueStill full;
    int queuedBytes = 0;
    ASSERT_TRUE(PumpUntil([&] {
        const int queued = GetNetworkSendQueueSize(handle);
        if (queued == 0) queuedBytes += (int)SendAnswer(handle, 1).size();
        return full(queued);
    }));
    queuedBytes += (int)SendAnswer(handle, 4).size();
    const size_t logBefore = ReadLogText().size();
    ASSERT_EQ(CloseNetwork(handle), 0);
    handle = -1;
    const DWORD start = GetTickCount();
    int frames = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            return ++frames % 50 == 0 &&
                   ReadLogText().find(L"送信待ちのデータを送り終える前に", logBefore) != std::wstring::npos;
        },
        30000));
    EXPECT_GE(GetTickCount() - start, 9000u);
    PeerReader reader(client, 0);
    reader.go = 1;
    ASSERT_TRUE(PumpUntil([&] { return reader.done.load() != 0; }));
    EXPECT_LT(reader.bytes.size(), (size_t)queuedBytes);
    ExpectReset(client, reader);
}

struct TalkingCase {
    int megabytes;
    bool floods;
};

class PeerTalkingAsItReads : public Peer, public ::testing::WithParamInterface<TalkingCase> {};

// A peer reads the answer at full speed and talks meanwhile, as game protocols do (a heartbeat every
// 10 ms, or a flood); the game answers 4 or 16 MB and closes the connection in the same frame. The peer
// gets every byte, then the end, and what it still says is taken (no reset) until it closes its side;
// then the library lets the connection go, with no line in the log.
TEST_P(PeerTalkingAsItReads, GetsTheWholeAnswerThenAnOrderlyEnd)
{
    const TalkingCase c = GetParam();
    Accept();
    const int handles = NetworkHandles();
    const size_t logBefore = ReadLogText().size();
    PeerReader reader(client, 0);
    TalkingPeer talker(client, c.floods);
    const Bytes wire = SendAnswer(handle, c.megabytes);
    ASSERT_EQ(CloseNetwork(handle), 0);
    handle = -1;
    reader.go = 1;
    const bool read = PumpUntil([&] { return reader.done.load() != 0; }, 60000);
    if (!read) shutdown(client, SD_BOTH);
    ASSERT_TRUE(read);
    EXPECT_EQ(reader.end, 0);
    EXPECT_EQ(reader.bytes.size(), wire.size());
    EXPECT_TRUE(reader.bytes == wire);
    // The peer has read the end and talks on a while before it closes.
    PumpFor(100);
    ASSERT_TRUE(talker.Stop());
    EXPECT_EQ(talker.error.load(), 0);
    closesocket(client);
    client = INVALID_SOCKET;
    EXPECT_TRUE(PumpUntil([&] { return NetworkHandles() == handles - 1; }));
    EXPECT_EQ(CutLines(logBefore), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, PeerTalkingAsItReads,
                         ::testing::Values(TalkingCase{4, false}, TalkingCase{16, false}, TalkingCase{4, true},
                                           TalkingCase{16, true}),
                         [](const ::testing::TestParamInfo<TalkingCase> &info) {
                             return std::to_string(info.param.megabytes) + "MegabytesTo" +
                                    (info.param.floods ? "AFloodingPeer" : "APeerWithAHeartbeat");
                         });

// Two peers the game answered 16 MB and let go in one frame: one reads 64 KB a second, the other
// nothing. The system takes some 4 MB of each at once, and of the slow one's rest only as it reads
// (a third of its buffer comes free after 20 s at that pace). The one that takes nothing is cut at the
// stall bound, with a line and a reset; the slow one is not, 20 s on, and goes on getting its answer.
TEST_F(Peer, AnAnswerTakenSlowlyGoesOnWhereOneNotTakenIsCut)
{
    Accept();
    const SOCKET stoppedPeer = ConnectTo(port);
    ASSERT_NE(stoppedPeer, INVALID_SOCKET);
    struct Closer {
        ~Closer() { closesocket(socket); }
        SOCKET socket;
    } closer{stoppedPeer};
    int stopped = -1;
    ASSERT_TRUE(PumpUntil([&stopped] { return (stopped = GetNewAcceptNetwork()) >= 0; }));
    const int handles = NetworkHandles();
    const size_t logBefore = ReadLogText().size();
    const Bytes wire = SendAnswer(handle, 16);
    SendAnswer(stopped, 16);
    ASSERT_EQ(CloseNetwork(handle), 0);
    ASSERT_EQ(CloseNetwork(stopped), 0);
    handle = -1;
    const DWORD start = GetTickCount();
    PeerReader slow(client, 1000);
    slow.go = 1;
    DWORD cutAt = 0;
    long long takenAtCut = 0;
    int frames = 0;
    PumpUntil(
        [&] {
            if (!cutAt && ++frames % 50 == 0 && CutLines(logBefore) > 0) {
                cutAt = GetTickCount() - start;
                takenAtCut = slow.taken.load();
            }
            return GetTickCount() - start >= 20000 || slow.done.load() != 0;
        },
        30000);
    EXPECT_EQ(slow.done.load(), 0);  // still reading: neither an end nor a reset
    EXPECT_GE(cutAt, 9000u);
    EXPECT_EQ(CutLines(logBefore), 1);
    EXPECT_GT(slow.taken.load(), takenAtCut);

    PeerReader reader(stoppedPeer, 0);
    reader.go = 1;
    ASSERT_TRUE(PumpUntil([&] { return reader.done.load() != 0; }));
    ExpectReset(stoppedPeer, reader);

    // The slow peer leaves with bytes unread (a reset): the rest of its answer is dropped.
    const linger abort = {1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abort), sizeof abort);
    closesocket(client);
    client = INVALID_SOCKET;
    EXPECT_TRUE(PumpUntil([&] { return NetworkHandles() == handles - 2; }));
    EXPECT_EQ(CutLines(logBefore), 1);
    EXPECT_TRUE(slow.bytes.size() <= wire.size() && std::equal(slow.bytes.begin(), slow.bytes.end(), wire.begin()));
}

// The library's clock, as the system-function table gives it, moved ahead: what a machine that stood
// still for a while shows. It stays ahead for the rest of the run (the clock never goes back).
std::atomic<int64_t> counterAhead{0};
std::atomic<DWORD> millisecondsAhead{0};
decltype(WinAPI.QueryPerformanceCounter) realCounter;
decltype(WinAPI.timeGetTime) realTimeGetTime;

BOOL WINAPI CounterAhead(LARGE_INTEGER *counter)
{
    const BOOL read = realCounter(counter);
    counter->QuadPart += counterAhead.load();
    return read;
}

DWORD WINAPI TimeGetTimeAhead() { return realTimeGetTime() + millisecondsAhead.load(); }

void MoveClockAhead(int milliseconds)
{
    if (!realCounter) {
        realCounter = WinAPI.QueryPerformanceCounter ? WinAPI.QueryPerformanceCounter : &QueryPerformanceCounter;
        WinAPI.QueryPerformanceCounter = CounterAhead;
        if ((realTimeGetTime = WinAPI.timeGetTime)) WinAPI.timeGetTime = TimeGetTimeAhead;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    counterAhead += (int64_t)milliseconds * frequency.QuadPart / 1000;
    millisecondsAhead += (DWORD)milliseconds;
}

// A peer that reads the answer and its end but never closes its side (a client that keeps its socket
// and its heartbeat) keeps the connection let go waiting, with nothing of the queue left in the
// library; so does a connection let go with a message queued whose connect the server never takes
// (its listener's queue is full). Once the time bound has passed, each is cut with a line, and the
// peer that was connected sees the reset.
TEST_F(Peer, ConnectionsLetGoAreCutAtTheTimeBound)
{
    SOCKET server = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 1), 0);
    int size = sizeof address;
    getsockname(server, reinterpret_cast<sockaddr *>(&address), &size);
    struct Sockets {
        ~Sockets()
        {
            for (SOCKET socket : list) closesocket(socket);
        }
        std::vector<SOCKET> list;
    } sockets{{server}};
    // Connections the server never accepts fill its queue.
    for (int i = 0; i < 3; ++i) {
        SOCKET filler = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long nonBlocking = 1;
        ioctlsocket(filler, FIONBIO, &nonBlocking);
        connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
        sockets.list.push_back(filler);
    }
    PumpFor(200);
    const int waiting = ConnectNetwork(L"127.0.0.1", ntohs(address.sin_port));
    ASSERT_GE(waiting, 0);
    PumpFor(500);
    ASSERT_EQ(GetNetworkConnectState(waiting), 0);
    ASSERT_EQ(SendNetworkMessage(waiting, "hello", 5), 0);

    Accept();
    const int handles = NetworkHandles();
    const unsigned memoryBefore = Memory_GetTotalSize();
    const size_t logBefore = ReadLogText().size();
    const Bytes wire = SendAnswer(handle, 1);
    ASSERT_EQ(CloseNetwork(handle), 0);
    ASSERT_EQ(CloseNetwork(waiting), 0);
    handle = -1;
    PeerReader reader(client, 0);
    reader.go = 1;
    TalkingPeer talker(client, false);
    ASSERT_TRUE(PumpUntil([&] { return reader.done.load() != 0; }));
    EXPECT_EQ(reader.end, 0);
    EXPECT_TRUE(reader.bytes == wire);
    PumpFor(200);
    EXPECT_EQ(NetworkHandles(), handles);
    EXPECT_LT(Memory_GetTotalSize(), memoryBefore + 64 * 1024);
    EXPECT_EQ(CutLines(logBefore), 0);

    MoveClockAhead(QV_NETWORK_LINGER_MS);
    EXPECT_TRUE(PumpUntil([&] { return NetworkHandles() == handles - 2 && talker.done.load() != 0; }));
    EXPECT_EQ(talker.error.load(), WSAECONNRESET);
    const std::wstring log = ReadLogText().substr(logBefore);
    EXPECT_NE(log.find(L"60 秒が過ぎたため、相手が接続を閉じる前に接続を打ち切りました"), std::wstring::npos);
    EXPECT_NE(log.find(L"60 秒が過ぎたため、送信待ちのデータを送り終える前に接続を打ち切りました(データサイズ 9 byte)"),
              std::wstring::npos);
    EXPECT_EQ(CutLines(logBefore), 2);
}

HWND WINAPI RefuseWindowW(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

HWND WINAPI RefuseWindowA(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// The system refuses the network's window: the start fails with a line that gives the system's code,
// and a later start, once it gives one, works.
TEST_F(Peer, AWindowTheNetworkCannotMakeIsLoggedWithTheSystemsCode)
{
    EXPECT_EQ(EndNetwork(), 0);
    const auto realW = WinAPI.CreateWindowExW;
    const auto realA = WinAPI.CreateWindowExA;
    WinAPI.CreateWindowExW = RefuseWindowW;
    WinAPI.CreateWindowExA = RefuseWindowA;
    const size_t logBefore = ReadLogText().size();
    const int started = StartNetwork();
    WinAPI.CreateWindowExW = realW;
    WinAPI.CreateWindowExA = realA;
    EXPECT_EQ(started, -1);
    EXPECT_NE(ReadLogText().find(L"ネットワーク用のウインドウの作成に失敗しました エラーコード：0x00000008", logBefore),
              std::wstring::npos);
    EXPECT_EQ(StartNetwork(), 0);
}

class BrokenConnection : public Peer, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override
    {
        Peer::TearDown();
        SetNetworkAutoDelete(1);
        SetNetworkMaxMessageSize(64 * 1024 * 1024);
    }
};

// A peer sends three messages, then a length over the limit. With auto-delete off the broken connection
// stays, as a closed one does, and what came before the break can be read pumps later, until the game
// closes it; with auto-delete on, the pump after the game was told deletes it.
TEST_P(BrokenConnection, StaysUntilClosedUnlessAutoDeleted)
{
    const int autoDelete = GetParam();
    SetNetworkAutoDelete(autoDelete);
    SetNetworkMaxMessageSize(1000);
    Accept();
    for (const char *text : {"one", "two", "three"}) ASSERT_TRUE(SendFramed(client, Text(text)));
    const uint32_t tooLong = 1001;
    ASSERT_TRUE(SendAll(client, &tooLong, 4));
    int lost = -1;
    ASSERT_TRUE(PumpUntil([&lost] { return (lost = GetLostNetwork()) >= 0; }));
    EXPECT_EQ(lost, handle);
    PumpMessages();
    PumpMessages();
    if (autoDelete) {
        EXPECT_EQ(GetNetworkMessageSize(handle), -1);
        EXPECT_EQ(CloseNetwork(handle), -1);
    } else {
        EXPECT_EQ(GetNetworkConnectState(handle), -1);
        for (const char *text : {"one", "two", "three"}) EXPECT_EQ(Receive(handle), Text(text));
        EXPECT_EQ(CloseNetwork(handle), 0);
    }
    EXPECT_EQ(GetLostNetwork(), -1);
    handle = -1;
}

INSTANTIATE_TEST_SUITE_P(AutoDelete, BrokenConnection, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) { return info.param ? "On" : "Off"; });

TEST_F(Peer, EventsOfAHeldConnectionWaitUntilItIsReleased)
{
    Accept();
    Network_GetRecord(handle)->Held = 1;
    ASSERT_TRUE(SendFramed(client, Text("later")));
    ASSERT_TRUE(PumpUntil([this] { return Network_GetRecord(handle)->DeferredRead != 0; }));
    EXPECT_EQ(GetNetworkMessageSize(handle), -1);
    Network_GetRecord(handle)->Held = 0;
    ASSERT_TRUE(PumpUntil([this] { return GetNetworkMessageSize(handle) >= 0; }));
    EXPECT_EQ(Receive(handle), Text("later"));
}

TEST_F(Peer, TenThousandMessagesOfRandomSizesBothWays)
{
    Accept();
    constexpr int Count = 10000;
    std::atomic<int> peerReceived(0), peerBad(0);
    std::thread peerSender([this] {
        for (int i = 0; i < Count; ++i)
            if (!SendFramed(client, NumberedMessage(i))) return;
    });
    std::thread peerReceiver([this, &peerReceived, &peerBad] {
        Bytes payload;
        for (int i = 0; i < Count; ++i) {
            if (!RecvFramed(client, &payload)) return;
            if (payload != NumberedMessage(i)) ++peerBad;
            ++peerReceived;
        }
    });

    int received = 0, bad = 0, queued = 0;
    Bytes payload(4096);
    const bool done = PumpUntil(
        [&] {
            for (int n = 0; n < 50 && queued < Count; ++n, ++queued) {
                const Bytes message = NumberedMessage(queued);
                SendNetworkMessage(handle, message.data(), (int)message.size());
            }
            int size;
            while ((size = ReceiveNetworkMessage(handle, payload.data(), (int)payload.size())) >= 0) {
                if (Bytes(payload.begin(), payload.begin() + size) != NumberedMessage(received)) ++bad;
                ++received;
            }
            return received >= Count && peerReceived.load() >= Count;
        },
        240000, 0);
    if (!done) shutdown(client, SD_BOTH);
    peerSender.join();
    peerReceiver.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(received, Count);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(peerReceived.load(), Count);
    EXPECT_EQ(peerBad.load(), 0);
    EXPECT_EQ(GetNetworkMessageSize(handle), -1);  // nothing more than was sent
}

std::atomic<int> refusedSelects;
decltype(WinAPI.WSAAsyncSelect) realAsyncSelect;
int WSAAPI RefuseConnectionSelect(SOCKET socket, HWND window, u_int message, long events)
{
    if (events == QV_NETWORK_ACCEPTED_EVENTS) {
        ++refusedSelects;
        WSASetLastError(WSAENOBUFS);
        return SOCKET_ERROR;
    }
    return realAsyncSelect(socket, window, message, events);
}

TEST_F(Peer, AnAcceptedSocketWhoseSelectFailsIsClosed)
{
    refusedSelects = 0;
    realAsyncSelect = WinAPI.WSAAsyncSelect;
    WinAPI.WSAAsyncSelect = RefuseConnectionSelect;
    client = ConnectTo(port);
    ASSERT_NE(client, INVALID_SOCKET);
    const bool refused = PumpUntil([] { return refusedSelects.load() > 0; });
    WinAPI.WSAAsyncSelect = realAsyncSelect;
    ASSERT_TRUE(refused);
    EXPECT_EQ(GetNewAcceptNetwork(), -1);
    EXPECT_EQ(HandleManageTable[QV_HANDLETYPE_NETWORK].Count, 1);  // the listening socket alone
    EXPECT_EQ(RecvWithTimeout(client, 5000), 0);
    EXPECT_TRUE(LockIsFree());
    EXPECT_NE(ReadLogText().find(L"WSAAsyncSelectのエラー in AcceptNetWork"), std::wstring::npos);
}

TEST_F(Peer, TheLibraryConnectsToAPlainServer)
{
    SOCKET server = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 4), 0);
    int size = sizeof address;
    getsockname(server, reinterpret_cast<sockaddr *>(&address), &size);
    const int serverPort = ntohs(address.sin_port);

    handle = ConnectNetwork(L"127.0.0.1", serverPort);
    ASSERT_GE(handle, 0);
    client = accept(server, nullptr, nullptr);
    ASSERT_NE(client, INVALID_SOCKET);
    ASSERT_TRUE(PumpUntil([this] { return GetNetworkConnectState(handle) == 1; }));
    unsigned char peer[16];
    int ipv6 = -1, peerPort = 0;
    ASSERT_EQ(GetNetworkPeerAddress(handle, peer, &ipv6, &peerPort), 0);
    EXPECT_EQ(ipv6, 0);
    EXPECT_EQ(peerPort, serverPort);
    EXPECT_EQ(Bytes(peer, peer + 4), (Bytes{127, 0, 0, 1}));

    ASSERT_EQ(SendNetworkMessage(handle, "ping", 4), 0);
    Bytes payload;
    ASSERT_TRUE(RecvFramed(client, &payload));
    EXPECT_EQ(payload, Text("ping"));
    ASSERT_TRUE(SendFramed(client, Text("pong")));
    ASSERT_TRUE(PumpUntil([this] { return GetNetworkMessageSize(handle) >= 0; }));
    EXPECT_EQ(Receive(handle), Text("pong"));

    // Nobody listens on the port any more: the connection ends up lost.
    closesocket(server);
    const int refused = ConnectNetwork(L"127.0.0.1", serverPort);
    ASSERT_GE(refused, 0);
    int lost = -1;
    ASSERT_TRUE(PumpUntil([&lost] { return (lost = GetLostNetwork()) >= 0; }));
    EXPECT_EQ(lost, refused);
    EXPECT_EQ(GetNetworkConnectState(refused), -1);
}

// The end of the network closes the game's connections at once, and cuts one it let go that still
// waits for its peer's end (a peer that keeps its socket open): a line, and a reset.
TEST_F(Peer, EndingTheNetworkClosesEveryConnection)
{
    const StayingPeer waiting(port);
    ASSERT_TRUE(waiting.LetGo());
    Accept();
    const int blocks = Memory_GetBlockCount();
    const size_t logBefore = ReadLogText().size();
    EXPECT_EQ(EndNetwork(), 0);
    EXPECT_NE(ReadLogText().find(L"ネットワークを終了するため、相手が接続を閉じる前に接続を打ち切りました", logBefore),
              std::wstring::npos);
    EXPECT_EQ(CutLines(logBefore), 1);
    PeerReader reader(waiting.socket, 0);
    reader.go = 1;
    ASSERT_TRUE(PumpUntil([&] { return reader.done.load() != 0; }));
    ExpectReset(waiting.socket, reader);
    EXPECT_EQ(RecvWithTimeout(client, 5000), 0);
    EXPECT_EQ(SendNetworkMessage(handle, "x", 1), -1);
    EXPECT_EQ(GetNetworkConnectState(handle), -1);
    EXPECT_EQ(GetListenNetworkPort(), -1);
    EXPECT_LT(Memory_GetBlockCount(), blocks);  // the records and rings went with it
    handle = -1;
    // It starts again on demand.
    ASSERT_EQ(ListenNetwork(0, L"127.0.0.1"), 0);
    EXPECT_GT(GetListenNetworkPort(), 0);
}

// ---- Socket values the system hands out again ----

// Waits (100 ms at most) until a message has been posted to the thread since it last looked.
void AwaitPostedMessage()
{
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 100; Sleep(0))
        if (LOWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) return;
}

// A server kicks a player as that player leaves, while another player's connection waits to be
// accepted: the system gives the newcomer's socket the value the kicked one's had, and the close event
// the leaving peer left in the queue must not end the newcomer. The order of the leaving peer's close
// and the newcomer's connect is each round's parameter; eight rounds each, as a value comes back only
// when nothing else took it first.
class KickedWhileAnotherConnects : public Peer, public ::testing::WithParamInterface<bool> {};

TEST_P(KickedWhileAnotherConnects, TheNewcomerKeepsItsConnection)
{
    const bool leavesAfterNewcomerConnects = GetParam();
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Accept();
        const SOCKET leaving = client;
        client = INVALID_SOCKET;
        SOCKET newcomer = INVALID_SOCKET;
        // Each event is in the queue before the next comes, and both before the kick.
        GetQueueStatus(QS_POSTMESSAGE);
        if (leavesAfterNewcomerConnects) {
            newcomer = ConnectTo(port);
            AwaitPostedMessage();
            closesocket(leaving);
        } else {
            closesocket(leaving);
            AwaitPostedMessage();
            newcomer = ConnectTo(port);
        }
        ASSERT_NE(newcomer, INVALID_SOCKET);
        AwaitPostedMessage();
        const size_t logBefore = ReadLogText().size();
        EXPECT_EQ(CloseNetwork(handle), 0);
        handle = -1;
        ASSERT_TRUE(PumpUntil([this] { return (handle = GetNewAcceptNetwork()) >= 0; }));
        client = newcomer;
        EXPECT_EQ(GetNetworkConnectState(handle), 1);

        ASSERT_TRUE(SendFramed(client, Text("ping")));
        ASSERT_TRUE(PumpUntil([this] { return GetNetworkMessageSize(handle) >= 0 || GetNetworkConnectState(handle) != 1; }));
        EXPECT_EQ(Receive(handle), Text("ping"));
        EXPECT_EQ(SendNetworkMessage(handle, "pong", 4), 0);
        Bytes echo;
        EXPECT_TRUE(RecvFramed(client, &echo));
        EXPECT_EQ(echo, Text("pong"));
        PumpFor(100);
        EXPECT_EQ(GetNetworkConnectState(handle), 1);
        EXPECT_EQ(GetLostNetwork(), -1);
        EXPECT_EQ(RecvWithTimeout(client, 50), -1);  // still open: nothing came, and no end
        // The kicked connection went without a word in the log.
        EXPECT_EQ(ReadLogText().size(), logBefore);

        closesocket(client);
        client = INVALID_SOCKET;
        EXPECT_EQ(CloseNetwork(handle), 0);
        handle = -1;
        PumpMessages();
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, KickedWhileAnotherConnects, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "LeavingAfterTheNewcomerConnects" : "LeavingBeforeTheNewcomerConnects");
                         });

// Threads that keep half the cores (two at least) busy while they live (a minute at most), so that
// the game's thread loses its core anywhere in a step, as on a machine busy with other programs.
// Beside the other players' messages half the cores sufficed: without the mend, 8 of 8 runs lost the
// newcomer with two or four of them on 8 cores (3 of 4 with eight), and the run beside other suites
// keeps the rest.
class BusyCores {
public:
    BusyCores()
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const DWORD start = GetTickCount();
        for (DWORD i = 0; i < std::max<DWORD>(2, info.dwNumberOfProcessors / 2); ++i)
            threads.emplace_back([this, start] {
                while (!stop.load(std::memory_order_relaxed) && GetTickCount() - start < 60000) {
                }
            });
    }
    ~BusyCores()
    {
        stop = 1;
        for (std::thread &thread : threads) thread.join();
    }

private:
    std::atomic<int> stop{0};
    std::vector<std::thread> threads;
};

int64_t PerformanceTicks()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// A peer's thread that half-closes a socket at a given performance-counter tick.
class TimedShutdown {
public:
    TimedShutdown()
        : thread([this] {
              for (;;) {
                  const int64_t moment = at.load();
                  if (moment < 0) return;
                  if (moment == 0) {
                      Sleep(0);
                      continue;
                  }
                  while (PerformanceTicks() < moment) {
                  }
                  shutdown(socket, SD_SEND);
                  at = 0;
              }
          })
    {
    }
    ~TimedShutdown()
    {
        at = -1;
        thread.join();
    }
    void Arm(SOCKET peer, int64_t moment)
    {
        socket = peer;
        at = moment;
    }
    void Wait()
    {
        while (at.load() > 0) Sleep(0);
    }

private:
    SOCKET socket = INVALID_SOCKET;
    std::atomic<int64_t> at{0};
    std::thread thread;
};

// A player leaves (its peer half-closes) at the very moment the server kicks it, while a newcomer's
// connection waits to be accepted, on a machine whose every core is busy: the newcomer is accepted on
// the kicked socket's value, and a close the system posted for the kicked socket as it was being
// closed must not end the newcomer. The leaving peer's shutdown falls from 60 us before to 60 us
// after the kick, a microsecond later each round. Other players' messages come between the
// newcomer's connect and the kick, as in a running game, so that the step's time for taking the
// window's queue ends among their events as often as not. Each round's newcomer is the player the
// next round kicks.
TEST_F(Peer, APlayerLeavingAsItIsKickedNeverEndsTheNextOnItsSocketOnABusyMachine)
{
    constexpr int Rounds = 121;
    struct Players {
        ~Players()
        {
            for (SOCKET peer : peers) closesocket(peer);
            for (int connection : handles) CloseNetwork(connection);
        }
        std::vector<SOCKET> peers;
        std::vector<int> handles;
    } players;
    for (int i = 0; i < 12; ++i) {
        players.peers.push_back(ConnectTo(port));
        ASSERT_NE(players.peers.back(), INVALID_SOCKET);
        int accepted = -1;
        ASSERT_TRUE(PumpUntil([&accepted] { return (accepted = GetNewAcceptNetwork()) >= 0; }));
        players.handles.push_back(accepted);
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const auto ticks = [&frequency](int microseconds) { return (int64_t)microseconds * frequency.QuadPart / 1000000; };
    TimedShutdown leaver;
    BusyCores busy;
    Accept();
    int sameValue = 0;
    for (int round = 0; round < Rounds; ++round) {
        const int offset = round - Rounds / 2;
        SCOPED_TRACE(offset);
        const SOCKET kickedValue = Network_GetRecord(handle)->Socket;
        const SOCKET leaving = client;
        // The newcomer's accept event waits in the queue before the others' messages and the kick.
        GetQueueStatus(QS_POSTMESSAGE);
        client = ConnectTo(port);
        ASSERT_NE(client, INVALID_SOCKET);
        ASSERT_TRUE(SendFramed(client, Text("ping")));
        AwaitPostedMessage();
        for (SOCKET player : players.peers) ASSERT_TRUE(SendFramed(player, Text("x")));
        AwaitPostedMessage();
        const int64_t kick = PerformanceTicks() + ticks(100);
        leaver.Arm(leaving, kick + ticks(offset));
        while (PerformanceTicks() < kick) {
        }
        EXPECT_EQ(CloseNetwork(handle), 0);
        leaver.Wait();
        // The value goes to the newcomer when a lower one is free: Wine's accept takes a handle of its
        // own for its wait before the socket's.
        closesocket(leaving);

        ASSERT_TRUE(PumpUntil([this] { return (handle = GetNewAcceptNetwork()) >= 0; }));
        if (Network_GetRecord(handle)->Socket == kickedValue) ++sameValue;
        ASSERT_TRUE(PumpUntil([this] { return GetNetworkMessageSize(handle) >= 0 || GetNetworkConnectState(handle) != 1; }));
        EXPECT_EQ(Receive(handle), Text("ping"));
        // A stale close comes before the newcomer's data, and has ended it by the step after.
        PumpMessages();
        ASSERT_EQ(GetNetworkConnectState(handle), 1);
        ASSERT_EQ(GetLostNetwork(), -1);
        EXPECT_EQ(SendNetworkMessage(handle, "pong", 4), 0);
        Bytes echo;
        EXPECT_TRUE(RecvFramed(client, &echo));
        EXPECT_EQ(echo, Text("pong"));
        if (HasFailure()) break;
    }
    // Otherwise the rounds did not meet the case: the system gave the newcomers other values.
    if (!HasFailure()) {
        EXPECT_GT(sameValue, Rounds / 2);
    }
}

// ---- Floods of peers ----

// Thousands of plain peers connected at once from a few threads, while the game's loop pumps and
// takes every connection the library accepts. Each process here holds both ends of every
// connection, and Wine a Unix descriptor for each: 8,300 peers take some 16,600 of them.
class Flood {
public:
    Flood(int port, int count) : peers(count, INVALID_SOCKET)
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons((u_short)port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::atomic<int> next(0), finished(0);
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&] {
                for (int i; !unavailable.load() && (i = next++) < count;) {
                    peers[i] = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                    if (peers[i] == INVALID_SOCKET)
                        unavailable = 1;
                    else if (connect(peers[i], reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
                        ++failed;
                }
                ++finished;
            });
        PumpUntil(
            [&] {
                TakeAccepted();
                return finished.load() == Threads;
            },
            120000, 0);
        for (std::thread &thread : threads) thread.join();
    }
    ~Flood() { Close(); }
    void TakeAccepted()
    {
        for (int handle; (handle = GetNewAcceptNetwork()) >= 0;) accepted.push_back(handle);
    }
    // The peers' own ports of the connections the library accepted.
    std::vector<int> AcceptedPorts() const
    {
        std::vector<int> ports;
        for (int handle : accepted) {
            int port = 0;
            if (GetNetworkPeerAddress(handle, nullptr, nullptr, &port) == 0) ports.push_back(port);
        }
        std::sort(ports.begin(), ports.end());
        return ports;
    }
    static int LocalPort(SOCKET socket)
    {
        sockaddr_in address = {};
        int size = sizeof address;
        getsockname(socket, reinterpret_cast<sockaddr *>(&address), &size);
        return ntohs(address.sin_port);
    }
    // Every peer closes its end, one right after the other. Under Wine each of these calls goes
    // through the one server process that also serves every call of the library: peers closing on
    // several threads would take several turns of it for each of the library's, as peers of another
    // machine or process never do.
    void Close()
    {
        for (SOCKET &peer : peers) {
            if (peer != INVALID_SOCKET) closesocket(peer);
            peer = INVALID_SOCKET;
        }
    }
    static constexpr int Threads = 4;
    std::vector<SOCKET> peers;
    std::vector<int> accepted;
    std::atomic<int> failed{0};
    std::atomic<int> unavailable{0};  // the system would not give the process that many sockets
};

// The game's side of the echo: every message that came goes back.
void EchoMessages(int handle)
{
    Bytes payload(256);
    for (int size; (size = ReceiveNetworkMessage(handle, payload.data(), (int)payload.size())) >= 0;)
        SendNetworkMessage(handle, payload.data(), size);
}

// A well-behaved client beside the flood: one small message, its echo, and again; the longest
// round trip is kept. The game answers it with Serve() once a pass of its loop and keeps how many
// passes the longest message waited for it from the pass its sending ended in: what the library
// answers for. The milliseconds are also what a busy machine leaves the game's and the client's
// threads unscheduled, and a send under Wine waits for the wineserver, which a flood keeps busy.
class EchoClient {
public:
    explicit EchoClient(SOCKET socket) : socket(socket)
    {
        thread = std::thread([this] {
            Bytes message(4), echo;
            for (int count = 0; !stop.load(); ++count) {
                const DWORD sent = GetTickCount();
                std::memcpy(message.data(), &count, sizeof count);
                sentPass = -1;
                const bool delivered = SendFramed(this->socket, message);
                sentPass = passes.load();
                if (!delivered || !RecvFramed(this->socket, &echo) || echo != message) {
                    ++bad;
                    break;
                }
                worst = std::max(worst.load(), (int)(GetTickCount() - sent));
                ++trips;
                Sleep(2);
            }
            finished = 1;
        });
    }
    ~EchoClient() { thread.join(); }
    // The game's side, once a pass: every message that came goes back.
    void Serve(int handle)
    {
        const int pass = ++passes;
        int count;
        for (int size; (size = ReceiveNetworkMessage(handle, &count, sizeof count)) == (int)sizeof count;) {
            // Read before the client's send had even returned: it did not wait.
            const int sent = sentPass.load();
            if (sent >= 0) worstPasses = std::max(worstPasses, pass - sent);
            SendNetworkMessage(handle, &count, size);
        }
    }
    void Reset()
    {
        worst = 0;
        worstPasses = 0;
    }
    // The game goes on answering until the client's last message is back.
    void Stop(int handle)
    {
        stop = 1;
        PumpUntil([this, handle] {
            Serve(handle);
            return finished.load() != 0;
        });
    }
    std::atomic<int> worst{0}, trips{0}, bad{0};
    int worstPasses = 0;

private:
    SOCKET socket;
    std::atomic<int> passes{0}, sentPass{-1}, stop{0}, finished{0};
    std::thread thread;
};

// Every peer of the flood closes its end at once while the game goes on answering the client, when
// there is one; the game is told of each connection, and none of them is left.
void CloseTheFlood(Flood &flood, int handle, EchoClient *echoes)
{
    std::thread closer([&flood] { flood.Close(); });
    size_t lost = 0;
    const auto gone = [](int connection) { return GetNetworkPeerAddress(connection, nullptr, nullptr, nullptr) < 0; };
    EXPECT_TRUE(PumpUntil(
        [&] {
            if (echoes) echoes->Serve(handle);
            while (GetLostNetwork() >= 0) ++lost;
            return lost == flood.accepted.size() && std::all_of(flood.accepted.begin(), flood.accepted.end(), gone);
        },
        // The client's echoes are counted in passes of a game loop that waits between them.
        60000, echoes ? 1 : 0));
    closer.join();
}

// Once a flood has gone, a new peer is accepted and answered.
void ExpectANewcomerServed(int port)
{
    const SOCKET newcomer = ConnectTo(port);
    ASSERT_NE(newcomer, INVALID_SOCKET);
    int served = -1;
    ASSERT_TRUE(PumpUntil([&served] { return (served = GetNewAcceptNetwork()) >= 0; }));
    ASSERT_TRUE(SendFramed(newcomer, Text("anyone?")));
    ASSERT_TRUE(PumpUntil([served] { return GetNetworkMessageSize(served) >= 0; }));
    EchoMessages(served);
    Bytes echo;
    EXPECT_TRUE(RecvFramed(newcomer, &echo));
    EXPECT_EQ(echo, Text("anyone?"));
    closesocket(newcomer);
    CloseNetwork(served);
}

// Why a flood of count peers cannot be made here.
std::string SocketsUnavailable(int count)
{
    return "the system gives this process fewer than " + std::to_string(2 * count) +
           " sockets (under Wine: the hard limit of open files, ulimit -Hn)";
}

// More peers than the handle table holds connect at once. Those that find the table full are accepted
// and closed at once, with one log line for them all; once the others have closed too, a new peer is
// served, and none of the flood's connections is left. A connection the game let go before, whose peer
// vanished (it never closes its side), gives its handle up to the first of the flood that finds the
// table full: it is cut, with a line, and its peer sees a reset.
TEST_F(Peer, AFloodBeyondTheTableIsTurnedAwayAndLeavesNothingBehind)
{
    Accept();
    const StayingPeer vanished(port);
    ASSERT_TRUE(vanished.LetGo());
    const size_t logBefore = ReadLogText().size();
    const int count = QV_NETWORK_HANDLE_MAX + 100;
    Flood flood(port, count);
    if (flood.unavailable.load()) GTEST_SKIP() << SocketsUnavailable(count);
    ASSERT_EQ(flood.failed.load(), 0);
    // The listener and the client hold a handle each; every other one went to a peer.
    const int room = QV_NETWORK_HANDLE_MAX - 2;
    ASSERT_TRUE(PumpUntil(
        [&] {
            flood.TakeAccepted();
            return (int)flood.accepted.size() == room;
        },
        60000, 0));
    const std::vector<int> ports = flood.AcceptedPorts();
    std::vector<SOCKET> refused;
    for (SOCKET peer : flood.peers)
        if (!std::binary_search(ports.begin(), ports.end(), Flood::LocalPort(peer))) refused.push_back(peer);
    ASSERT_EQ((int)refused.size(), count - room);
    for (SOCKET peer : refused) {
        u_long nonBlocking = 1;
        ioctlsocket(peer, FIONBIO, &nonBlocking);
    }
    size_t ended = 0;
    EXPECT_TRUE(PumpUntil([&] {
        char byte;
        while (ended < refused.size() && recv(refused[ended], &byte, 1, 0) == 0) ++ended;
        return ended == refused.size();
    }));
    // One line for the spell of a full table, not one for each peer turned away.
    const std::wstring log = ReadLogText();
    const size_t line = log.find(L"受け付けた接続を閉じました");
    EXPECT_NE(line, std::wstring::npos);
    EXPECT_EQ(log.find(L"受け付けた接続を閉じました", line + 1), std::wstring::npos);
    EXPECT_NE(log.find(L"限界数( 8192 )に達しているため、相手が接続を閉じる前に接続を打ち切りました", logBefore),
              std::wstring::npos);
    EXPECT_EQ(CutLines(logBefore), 1);
    PeerReader reader(vanished.socket, 0);
    reader.go = 1;
    EXPECT_TRUE(PumpUntil([&] { return reader.done.load() != 0; }));
    ExpectReset(vanished.socket, reader);

    CloseTheFlood(flood, handle, nullptr);
    ExpectANewcomerServed(port);
}

// A table full of peers close at once beside a well-behaved client: the game is told of each, the
// client's echoes keep coming meanwhile, and once the flood has gone a new peer is served.
TEST_F(Peer, ThousandsOfPeersClosingAtOnceHoldNobodyUp)
{
    Accept();
    const int count = QV_NETWORK_HANDLE_MAX - 2;
    Flood flood(port, count);
    if (flood.unavailable.load()) GTEST_SKIP() << SocketsUnavailable(count);
    ASSERT_EQ(flood.failed.load(), 0);
    ASSERT_TRUE(PumpUntil(
        [&] {
            flood.TakeAccepted();
            return (int)flood.accepted.size() == count;
        },
        60000, 0));

    EchoClient echoes(client);
    ASSERT_TRUE(PumpUntil([&] {
        echoes.Serve(handle);
        return echoes.trips.load() >= 10;
    }));
    echoes.Reset();
    CloseTheFlood(flood, handle, &echoes);
    echoes.Stop(handle);
    EXPECT_EQ(echoes.bad.load(), 0);
    EXPECT_GT(echoes.trips.load(), 10);
    // Each message read within a few passes of its sending: at most three when it lies behind the
    // closes (the pass it came in, the one that finds the queue too long for its time, and the one that
    // asks the readers first), and some room for a wineserver that a flood keeps busy. A queue of
    // closes before it once held it for 30 passes of 40 to 70 ms, and 159 passes without the readers
    // asked first. The milliseconds are what the machine gives the threads: some 50 here alone, 400 on
    // a machine busy with other programs; a second is far beyond either.
    EXPECT_LE(echoes.worstPasses, 8);
    EXPECT_LT(echoes.worst.load(), 1000);

    ExpectANewcomerServed(port);
}

// A peer's large message is read, and the peer stays: the library keeps no more for it than its
// usual room.
TEST_F(Peer, AfterALargeMessageIsReadTheReceiveRoomShrinksBack)
{
    Accept();
    ASSERT_TRUE(SendFramed(client, Text("small")));
    ASSERT_TRUE(PumpUntil([this] { return GetNetworkMessageSize(handle) >= 0; }));
    EXPECT_EQ(Receive(handle), Text("small"));
    const unsigned before = Memory_GetTotalSize();

    const Bytes big = Pattern(64 * 1024 * 1024, 8);
    std::thread sender([this, &big] { SendFramed(client, big); });
    const bool whole = PumpUntil([this] { return GetNetworkMessageSize(handle) >= 0; }, 120000);
    if (!whole) shutdown(client, SD_BOTH);
    sender.join();
    ASSERT_TRUE(whole);
    EXPECT_GE(Memory_GetTotalSize(), before + big.size());
    EXPECT_EQ(Receive(handle), big);
    EXPECT_LT(Memory_GetTotalSize(), before + 64 * 1024);
    PumpMessages();
    EXPECT_LT(Memory_GetTotalSize(), before + 64 * 1024);

    // Still connected, and served as before.
    EXPECT_EQ(GetNetworkConnectState(handle), 1);
    ASSERT_TRUE(SendFramed(client, Text("still here")));
    ASSERT_TRUE(PumpUntil([this] { return GetNetworkMessageSize(handle) >= 0; }));
    EXPECT_EQ(Receive(handle), Text("still here"));
    EXPECT_EQ(GetLostNetwork(), -1);
}

TEST(NetworkCalls, RefuseBadArguments)
{
    EXPECT_EQ(ListenNetwork(70000, nullptr), -1);
    EXPECT_EQ(ListenNetwork(0, L"not an address"), -1);
    EXPECT_EQ(ConnectNetwork(nullptr, 80), -1);
    EXPECT_EQ(ConnectNetwork(L"127.0.0.1", 0), -1);
    EXPECT_EQ(SendNetworkMessage(-1, "x", 1), -1);
    EXPECT_EQ(ReceiveNetworkMessage(12345, nullptr, 0), -1);
    EXPECT_EQ(CloseNetwork(-1), -1);
    EXPECT_EQ(SetNetworkMaxMessageSize(-1), -1);
}

} // namespace
