// The socket plumbing: selecting sockets for their events, accepting peers, reading into the receive
// ring (and following the message framing), writing the send ring out, and serving the events the
// step has queued, each within the step's time and each connection's byte budgets. What an event
// means for a connection's life (a close, a connect's outcome) is Life.cpp's.
#include "Internal.h"

#include "QvLog.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"

#include <cstdint>
#include <cstring>

namespace {

// A re-entry flag set for the scope.
class BusyScope {
public:
    explicit BusyScope(int *flag) : flag(flag) { *flag = 1; }
    ~BusyScope() { *flag = 0; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    int *flag;
};

// Errors with which the system reports that the connection can carry nothing more.
bool IsConnectionGone(int error)
{
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENETRESET || error == WSAETIMEDOUT;
}

// The byte budgets of a connection, given anew at each per-frame step.
void RefreshBudgets(SOCKET_RECORD *record)
{
    if (record->StepCount == Network.StepCount) return;
    record->StepCount = Network.StepCount;
    record->ReceiveBudget = QV_NETWORK_BYTES_PER_STEP;
    record->SendBudget = QV_NETWORK_BYTES_PER_STEP;
}

} // namespace

void Network_Socket_Defer(SOCKET_RECORD *record, int read)
{
    (read ? record->DeferredRead : record->DeferredWrite) = 1;
    Network_Queue_Append(&Network.Deferred, &record->DeferredNode, record);
}

// Game messages are bound by latency: a small message goes out at once, also while an earlier one
// waits for the peer's acknowledgement (which the peer may delay for 40 to 200 ms). An accepted
// connection is set so before its first send, not as it is accepted: a flood of peers that are never
// sent anything then costs one call to the system less each.
void Network_Socket_SendWithoutDelay(SOCKET_RECORD *record)
{
    if (record->NoDelay) return;
    const BOOL on = TRUE;
    WinAPI.setsockopt(record->Socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    record->NoDelay = 1;
}

void Network_Socket_StoreAddress(SOCKET_RECORD *record, const sockaddr *address)
{
    if (address->sa_family == AF_INET6) {
        const sockaddr_in6 *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        for (int i = 0; i < 8; ++i)
            record->IPv6Address[i] = (unsigned short)(v6->sin6_addr.s6_addr[2 * i] << 8 | v6->sin6_addr.s6_addr[2 * i + 1]);
        record->Port = v6->sin6_port;
    } else {
        const sockaddr_in *v4 = reinterpret_cast<const sockaddr_in *>(address);
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&v4->sin_addr);
        for (int i = 0; i < 4; ++i) record->IPv4Address[i] = bytes[i];
        record->Port = v4->sin_port;
    }
}

// ---- Accepting ----

void Network_Socket_SelectListener(SOCKET_RECORD *listener)
{
    const int quiet = WinAPI.WSAAsyncSelect(listener->Socket, Network.Window, QV_WM_SOCKET, FD_ACCEPT) == SOCKET_ERROR;
    // One line for a spell of refusals, not one for every step that tries again.
    if (quiet && !Network.ListenerQuiet) Network_LogError(L"WSAAsyncSelectのエラー in ListenNetwork");
    Network.ListenerQuiet = quiet;
}

int AcceptNetWork()
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    SOCKET_RECORD *listener = Network_GetRecord(Network.ListenHandle);
    if (!listener || listener->Info.ASyncLoadCount != 0) return -1;
    // The connection is taken before a record is made for it: the system signals the next one only
    // after an accept, so one that cannot be kept is still taken off the queue, and closed.
    sockaddr_in6 address = {};
    int addressSize = listener->IPv6 ? 28 : 16;
    Network_Events_PostDueMarker();
    const SOCKET socket = WinAPI.accept(listener->Socket, reinterpret_cast<sockaddr *>(&address), &addressSize);
    if (socket == INVALID_SOCKET) {
        // None waits: an earlier accept took the one this event was posted for.
        if (WinAPI.WSAGetLastError() != WSAEWOULDBLOCK) Network_LogError(L"acceptに失敗しました");
        return -1;
    }
    // A connection the game let go gives its handle up to a newcomer.
    if (Network_SocketType().Count >= Network_SocketType().Max && !Network_Life_MakeRoom()) {
        WinAPI.closesocket(socket);
        // One line for a spell of a full table: a flood would otherwise write one for every peer.
        if (!Network.RefusingLogged)
            Log_PrintfUTF16(L"ネットワークハンドルの数が限界数( %d )に達しているため、受け付けた接続を閉じました",
                            Network_SocketType().Max);
        Network.RefusingLogged = 1;
        return 0;
    }
    const int handle = Handle_Create(QV_HANDLETYPE_NETWORK, 0, -1);
    if (handle < 0) {
        WinAPI.closesocket(socket);
        Log_WriteUTF16(L"accept 用のハンドル作成に失敗しました \n");
        return 0;
    }
    SOCKET_RECORD *record = Network_GetRecord(handle);
    Network_Life_Start(record, listener->IPv6);
    record->Connecting = 0;
    record->Connected = 1;
    record->AcceptReported = 0;
    record->Accepted = 1;
    if (Network_Events_Attach(record, socket) < 0) {
        WinAPI.closesocket(socket);
        Handle_Delete(handle);
        return 0;
    }
    Network_Socket_StoreAddress(record, reinterpret_cast<const sockaddr *>(&address));
    if (WinAPI.WSAAsyncSelect(socket, Network.Window, QV_WM_SOCKET, QV_NETWORK_ACCEPTED_EVENTS) == SOCKET_ERROR) {
        Network_LogError(L"WSAAsyncSelectのエラー in AcceptNetWork");
        // Deleting the handle closes the socket.
        Handle_Delete(handle);
        return 0;
    }
    Network_Queue_Append(&Network.NewConnections, &record->AcceptNode, record);
    Network.RefusingLogged = 0;
    return 1;
}

namespace {

// Takes the connections waiting on the listener while the step's time lasts. The system posts the
// next accept event only after an accept, which the next step would take: one connection an event
// held a flood to one a step. From the second connection on, the listener's notifications stop
// while the loop goes on, since every accept would post one more event for the steps to take;
// selected again, the listener posts one at once if connections still wait. An event whose
// connection an earlier loop took finds none. The listener is selected again after every loop, also
// one that took a single connection or none: under Wine an accept event served after an earlier loop
// had taken its connection (or after a single accept) could leave the listener's accept event
// unarmed, and connections then waited unaccepted for good (peers that come ten at a time and leave
// met it within a few hundred rounds).
void AcceptWaiting(SOCKET_RECORD *listener, uint64_t deadline)
{
    for (int taken = 0; AcceptNetWork() >= 0 && ReadPerformanceCounter() < deadline;)
        if (++taken == 2) WinAPI.WSAAsyncSelect(listener->Socket, Network.Window, 0, 0);
    Network_Socket_SelectListener(listener);
}

// ---- Reading ----

// Follows the message framing over count bytes that have just come in; -1 for a length above the limit.
int FollowFraming(SOCKET_RECORD *record, int from, int count)
{
    const RING_BUFFER &ring = record->ReceiveRing;
    while (count > 0) {
        if (record->ReceiveRemaining == 0) {
            record->ReceiveHeader[record->ReceiveHeaderBytes++] = ring.data[from];
            from = from + 1 == ring.capacity ? 0 : from + 1;
            --count;
            if (record->ReceiveHeaderBytes < 4) continue;
            record->ReceiveHeaderBytes = 0;
            uint32_t length;
            memcpy(&length, record->ReceiveHeader, 4);
            // The peer chooses the length: it is held against the limit, and the ring grows only with
            // the bytes that really come.
            if (length > (uint32_t)Network.MaxMessageSize) {
                Log_PrintfUTF16(L"受信メッセージの長さが不正です(データサイズ %u byte 上限 %d byte)", length,
                                Network.MaxMessageSize);
                return -1;
            }
            record->ReceiveMessageLength = (int)length;
            record->ReceiveRemaining = (int)length;
            if (length == 0) record->ReceivedComplete += 4;
            continue;
        }
        const int take = count < record->ReceiveRemaining ? count : record->ReceiveRemaining;
        from += take;
        if (from >= ring.capacity) from -= ring.capacity;
        count -= take;
        record->ReceiveRemaining -= take;
        if (record->ReceiveRemaining == 0) record->ReceivedComplete += record->ReceiveMessageLength + 4;
    }
    return 0;
}

// Room for the next read: the ring doubles when it runs short, but never past the message under way
// and the room after it, so that a length alone reserves nothing.
int MakeReceiveRoom(SOCKET_RECORD *record)
{
    RING_BUFFER &ring = record->ReceiveRing;
    if (ring.capacity - ring.used >= QV_NETWORK_RECEIVE_ROOM) return 0;
    const int64_t least = (int64_t)ring.used + QV_NETWORK_RECEIVE_ROOM;
    const int64_t most = least + record->ReceiveRemaining;
    int64_t capacity = (int64_t)ring.capacity * 2;
    if (capacity > most) capacity = most;
    if (capacity < least) capacity = least;
    if (RingBuffer_Resize(&ring, capacity) < 0) {
        Log_PrintfUTF16(L"受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)",
                        record->ReceiveMessageLength);
        return -1;
    }
    return 0;
}

// The count bytes of a ring from start on as at most two pieces: up to the ring's end, then from its
// beginning.
void RingParts(const RING_BUFFER &ring, int start, int count, WSABUF parts[2])
{
    const int tail = ring.capacity - start;
    parts[0].buf = reinterpret_cast<char *>(ring.data) + start;
    parts[0].len = (ULONG)(count < tail ? count : tail);
    parts[1].buf = reinterpret_cast<char *>(ring.data);
    parts[1].len = (ULONG)(count - (int)parts[0].len);
}

// Takes what the socket holds straight into the ring's free space, one call for both of its parts,
// within the connection's budget (all of it when drain is set: the peer has closed, and what it
// sent before is not to be lost).
int ReceiveAvailable(SOCKET_RECORD *record, int drain)
{
    RING_BUFFER &ring = record->ReceiveRing;
    // The ring grows for bytes that did not fit, not for a read that may find none: the first read
    // takes what room there is.
    for (bool filled = false;; filled = true) {
        RefreshBudgets(record);
        if (!drain && record->ReceiveBudget <= 0) {
            Network_Socket_Defer(record, 1);  // the next per-frame step goes on
            return 0;
        }
        if ((filled || ring.used == ring.capacity) && MakeReceiveRoom(record) < 0) {
            Network_Life_Break(record);
            return -1;
        }
        Network_WrapRingPositions(&ring);
        int room = ring.capacity - ring.used;
        if (!drain && room > record->ReceiveBudget) room = record->ReceiveBudget;
        const int w = ring.writePosition;
        WSABUF parts[2];
        RingParts(ring, w, room, parts);
        DWORD got = 0, flags = 0;
        if (WinAPI.WSARecv(record->Socket, parts, parts[1].len ? 2 : 1, &got, &flags, nullptr, nullptr) == SOCKET_ERROR)
            return 0;
        if (got == 0) {
            record->ReadEnded = 1;
            return 0;
        }
        const int received = (int)got;
        Network_Queue_Leave(&record->ReaderNode);
        Network_Queue_Append(&Network.Readers, &record->ReaderNode, record);
        record->LastReadTime = ReadPerformanceCounter();
        ring.writePosition = w + received >= ring.capacity ? w + received - ring.capacity : w + received;
        ring.used += received;
        record->ReceiveBudget -= received;
        if (FollowFraming(record, w, received) < 0) {
            Network_Life_Break(record);
            return -1;
        }
        // Less than there was room for: the socket is empty, and the system posts a read event
        // again when more comes.
        if (received < room) return 0;
    }
}

// ---- Writing ----

// Sends the queue as it lies in the ring, both parts in one call, within the connection's budget
// (all the system takes when drain is set).
int SendQueued(SOCKET_RECORD *record, int drain)
{
    RING_BUFFER &ring = record->SendRing;
    record->SendBlocked = 0;
    if (ring.used > 0) Network_Socket_SendWithoutDelay(record);
    while (ring.used > 0) {
        RefreshBudgets(record);
        if (!drain && record->SendBudget <= 0) {
            Network_Socket_Defer(record, 0);
            return 0;
        }
        Network_WrapRingPositions(&ring);
        int n = ring.used;
        if (!drain && n > record->SendBudget) n = record->SendBudget;
        const int r = ring.readPosition;
        WSABUF parts[2];
        RingParts(ring, r, n, parts);
        DWORD sent = 0;
        if (WinAPI.WSASend(record->Socket, parts, parts[1].len ? 2 : 1, &sent, 0, nullptr, nullptr) == SOCKET_ERROR) {
            const int error = WinAPI.WSAGetLastError();
            if (IsConnectionGone(error)) {
                Network_Life_EndSending(record);
                return 0;
            }
            // The system posts a write event once it takes more; until then new messages only queue.
            if (error != WSAEWOULDBLOCK) return 0;
            record->SendBlocked = 1;
            // Selected now, the event comes once there is room (at once when there is already).
            if (!record->WriteSelected) {
                if (WinAPI.WSAAsyncSelect(record->Socket, Network.Window, QV_WM_SOCKET, QV_NETWORK_WRITE_EVENTS) ==
                    SOCKET_ERROR) {
                    Network_LogError(L"WSAAsyncSelectのエラー in SendSocket");
                    Network_Life_Break(record);
                    return -1;
                }
                record->WriteSelected = 1;
            }
            break;
        }
        if (sent == 0) return 0;
        ring.readPosition = r + (int)sent >= ring.capacity ? r + (int)sent - ring.capacity : r + (int)sent;
        ring.used -= (int)sent;
        record->SendBudget -= (int)sent;
        if (record->LetGo) record->LingerProgress = ReadPerformanceCounter();
        // A part taken without an error goes on at once: the system posts a write event only after a
        // send that would have blocked.
    }
    if (!record->LetGo) return 0;
    if (ring.used == 0) {
        Network_Life_QueueSent(record);
    } else if ((int64_t)ring.capacity > 2 * ((int64_t)ring.used + QV_NETWORK_RECEIVE_ROOM)) {
        // What a connection let go holds shrinks as its queue goes (halving at the least, so that
        // the queue is not copied at every send).
        RingBuffer_Resize(&ring, (int64_t)ring.used + QV_NETWORK_RECEIVE_ROOM);
    }
    return 0;
}

} // namespace

int Network_Socket_Discard(SOCKET_RECORD *record)
{
    char scrap[QV_NETWORK_RECEIVE_ROOM];
    for (;;) {
        RefreshBudgets(record);
        if (record->ReceiveBudget <= 0) {
            Network_Socket_Defer(record, 1);
            break;
        }
        WSABUF part = {sizeof scrap, scrap};
        DWORD got = 0, flags = 0;
        if (WinAPI.WSARecv(record->Socket, &part, 1, &got, &flags, nullptr, nullptr) == SOCKET_ERROR) {
            if (IsConnectionGone(WinAPI.WSAGetLastError())) Network_Life_EndSending(record);
            break;
        }
        if (got == 0) {
            record->ReadEnded = 1;
            break;
        }
        record->ReceiveBudget -= (int)got;
        if (got < sizeof scrap) break;
    }
    Network_Life_Review(record);
    return 0;
}

int Network_Socket_Transfer(int handle, int receive, int drain)
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    SOCKET_RECORD *record = Network_GetRecord(handle);
    if (!record || record->Info.ASyncLoadCount != 0 || record->Held) return -1;
    int *busy = receive ? &Network.ReceiveBusy : &Network.SendBusy;
    if (*busy) {
        // It met the same transfer running for another socket.
        Network_Socket_Defer(record, receive);
        return -1;
    }
    BusyScope scope(busy);
    // A connection let go that has ended only waits for its close.
    if (record->LetGo && record->LifeQueue == QV_SOCKET_LIFE_ENDED) return 0;
    if (!record->Valid) {
        Log_WriteUTF16(receive ? L"有効なネットワークハンドルではありません in RecvSocket\n"
                               : L"有効なネットワークハンドルではありません in SendSocket\n");
        return -1;
    }
    if (record->Error) {
        Log_WriteUTF16(receive ? L"このネットワークハンドルにはエラーが発生しています in RecvSocket\n"
                               : L"このネットワークハンドルにはエラーが発生しています in SendSocket\n");
        return -1;
    }
    if (!record->MessageProtocol) return 0;
    if (receive && record->LetGo) return Network_Socket_Discard(record);
    return receive ? ReceiveAvailable(record, drain) : SendQueued(record, drain);
}

int RecvSocket(int handle) { return Network_Socket_Transfer(handle, 1, 0); }

int SendSocket(int handle) { return Network_Socket_Transfer(handle, 0, 0); }

int Network_Socket_TakeMessage(SOCKET_RECORD *record, void *buffer, int bufferSize, int consume)
{
    if (record->ReceivedComplete < 4) return -1;
    uint32_t length = 0;
    RingBuffer_Read(&record->ReceiveRing, &length, 4, 1);
    if (!consume) return (int)length;
    if ((int)length > bufferSize || (length > 0 && !buffer)) return -1;
    RING_BUFFER &ring = record->ReceiveRing;
    RingBuffer_Read(&ring, &length, 4, 0);
    RingBuffer_Read(&ring, buffer, (int)length, 0);
    record->ReceivedComplete -= 4 + (int)length;
    // The room a large message took goes once the game has it: a peer holds what it has sent and
    // the game has not taken, and the usual room. Halving at the least keeps a stream of large
    // messages from copying the ring at every one.
    if ((int64_t)ring.capacity > 2 * ((int64_t)ring.used + QV_NETWORK_RECEIVE_ROOM))
        RingBuffer_Resize(&ring, (int64_t)ring.used + QV_NETWORK_RECEIVE_ROOM);
    return (int)length;
}

// ---- Serving the events ----

namespace {

// Serves one event of a live connection, within the step's serving time (deadline).
void ServeEvent(SOCKET_RECORD *record, uint32_t select, uint64_t deadline)
{
    const int handle = record->Info.Handle;
    const int event = WSAGETSELECTEVENT(select);
    if (record->Held) {
        if (event == FD_READ || event == FD_WRITE) Network_Socket_Defer(record, event == FD_READ);
        return;
    }
    switch (event) {
    case FD_READ: RecvSocket(handle); break;
    case FD_WRITE: SendSocket(handle); break;
    case FD_ACCEPT: AcceptWaiting(record, deadline); break;
    case FD_CONNECT: Network_Life_Connected(record, WSAGETSELECTERROR(select)); break;
    case FD_CLOSE: Network_Life_PeerClosed(record, WSAGETSELECTERROR(select)); break;
    default: break;
    }
}

} // namespace

// Events that met a transfer already running, or a spent budget, are served now; those deferred
// again meanwhile wait for the next step.
void Network_Socket_ServeDeferred()
{
    SOCKET_QUEUE serving;
    Network_Queue_TakeAll(&Network.Deferred, &serving);
    while (SOCKET_RECORD *record = Network_Queue_Front(serving)) {
        Network_Queue_Leave(&record->DeferredNode);
        if (record->Held) {
            Network_Queue_Append(&Network.Deferred, &record->DeferredNode, record);
            continue;
        }
        const int handle = record->Info.Handle;
        if (record->DeferredRead) {
            record->DeferredRead = 0;
            RecvSocket(handle);
        }
        if (record->DeferredWrite) {
            record->DeferredWrite = 0;
            SendSocket(handle);
        }
    }
}

// While events wait from an earlier step, the connections that read lately are asked for their data
// at once: their events may lie far behind in the queue.
void Network_Socket_AskReaders()
{
    const uint64_t now = ReadPerformanceCounter(), age = (uint64_t)ConvertMsToPerfCount(QV_NETWORK_READER_MS);
    int handles[QV_NETWORK_READERS_ASKED];
    int count = 0;
    for (POINTER_LIST *node = Network.Readers.Tail.Prev; node != &Network.Readers.Head && count < QV_NETWORK_READERS_ASKED;
         node = node->Prev) {
        const SOCKET_RECORD *record = static_cast<const SOCKET_RECORD *>(node->Data);
        if (now - record->LastReadTime > age) break;
        if (record->Connected && !record->Error) handles[count++] = record->Info.Handle;
    }
    // A read moves its connection to the end of the queue, so the handles are taken first.
    for (int i = 0; i < count; ++i) RecvSocket(handles[i]);
}

// The events waiting in the window's queue are taken into the library's, then those in the library's
// queue when the step began are served, and no more, each within the step's time for it (at least
// one a step), so that a peer that never stops sending cannot hold it. What the time leaves waits for
// the next step, and events queued meanwhile wait behind it.
void Network_Socket_ServeQueued()
{
    Network.Backlog =
        Network_Events_TakeWindow(ReadPerformanceCounter() + (uint64_t)ConvertMsToPerfCount(QV_NETWORK_TAKE_MS));
    const int count = Network.Events.used / (int)sizeof(SOCKET_EVENT);
    if (count == 0) return;
    const uint64_t deadline = ReadPerformanceCounter() + (uint64_t)ConvertMsToPerfCount(QV_NETWORK_DISPATCH_MS);
    for (int served = 0; served < count; ++served) {
        if (served > 0 && ReadPerformanceCounter() >= deadline) {
            Network.Backlog = 1;
            return;
        }
        SOCKET_EVENT event;
        RingBuffer_Read(&Network.Events, &event, (int)sizeof event, 0);
        // A connection deleted since its event was queued takes no more events.
        if (SOCKET_RECORD *record = Network_GetRecord(event.Handle)) ServeEvent(record, event.Select, deadline);
    }
    // The room a flood of events took goes once they are served.
    if (Network.Events.used == 0 && Network.Events.capacity > QV_NETWORK_RECEIVE_ROOM) RingBuffer_Terminate(&Network.Events);
}
