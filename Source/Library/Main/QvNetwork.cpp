// TCP connections driven by WinSock's window messages: start and end, listening and accepting,
// connecting, the receive and send paths over each socket's rings, the per-frame step, and the
// application's calls.
#include "QvNetwork.h"

#include "QvChar.h"
#include "QvLog.h"
#include "QvMemory.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"

#include "Quvel.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

NETWORK_STATE Network = {-1, 0, nullptr, 0, 0, 0, 0, QV_NETWORK_DEFAULT_MAX_MESSAGE, 0, 0};

namespace {

constexpr wchar_t NetworkWindowClass[] = L"QvNetworkWindow";

HANDLE_MANAGE &SocketType() { return HandleManageTable[QV_HANDLETYPE_NETWORK]; }

// The receive (receive 1) or send path of a handle, bounded by the connection's budgets unless drain is set.
int ReceiveOrSend(int handle, int receive, int drain);

// The handle type's lock, held for the scope while the type is registered: every way out of a
// path releases it.
class NetworkLock {
public:
    NetworkLock() : held(SocketType().Registered != 0)
    {
        if (held) QV_LOCK_ENTER(&SocketType().Lock);
    }
    ~NetworkLock()
    {
        if (held) QV_LOCK_LEAVE(&SocketType().Lock);
    }
    NetworkLock(const NetworkLock &) = delete;
    NetworkLock &operator=(const NetworkLock &) = delete;

private:
    bool held;
};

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

// ---- Queues of records ----

void Queue_Init(SOCKET_QUEUE *queue) { PointerList_Init(&queue->Head, &queue->Tail); }

bool Queue_Holds(const POINTER_LIST &node) { return node.Prev != nullptr; }

void Queue_Append(SOCKET_QUEUE *queue, POINTER_LIST *node, SOCKET_RECORD *record)
{
    if (!Queue_Holds(*node)) PointerList_Insert(queue->Tail.Prev, node, record);
}

void Queue_Leave(POINTER_LIST *node)
{
    if (!Queue_Holds(*node)) return;
    PointerList_Remove(node);
    node->Prev = node->Next = nullptr;
}

SOCKET_RECORD *Queue_Front(const SOCKET_QUEUE &queue)
{
    return queue.Head.Next != &queue.Tail ? static_cast<SOCKET_RECORD *>(queue.Head.Next->Data) : nullptr;
}

// Moves every record of from into the empty queue to, so that records queued again while to is
// served wait in from for the next time.
void Queue_TakeAll(SOCKET_QUEUE *from, SOCKET_QUEUE *to)
{
    Queue_Init(to);
    if (from->Head.Next == &from->Tail) return;
    to->Head.Next = from->Head.Next;
    to->Head.Next->Prev = &to->Head;
    to->Tail.Prev = from->Tail.Prev;
    to->Tail.Prev->Next = &to->Tail;
    Queue_Init(from);
}

// Puts what is left of from back in front of the queue to, in order.
void Queue_PutBack(SOCKET_QUEUE *from, SOCKET_QUEUE *to)
{
    if (from->Head.Next == &from->Tail) return;
    POINTER_LIST *first = from->Head.Next, *last = from->Tail.Prev;
    last->Next = to->Head.Next;
    to->Head.Next->Prev = last;
    to->Head.Next = first;
    first->Prev = &to->Head;
    Queue_Init(from);
}

// ---- From a socket to its record ----

// Socket values are kernel handles, multiples of 4: their other bits are spread over the table.
int SocketMap_Home(SOCKET socket, int capacity)
{
    return (int)(((uint32_t)((uint64_t)socket >> 2) * 0x9E3779B1u) & (uint32_t)(capacity - 1));
}

SOCKET_MAP_ENTRY *SocketMap_Slot(SOCKET_MAP_ENTRY *map, int capacity, SOCKET socket)
{
    int index = SocketMap_Home(socket, capacity);
    while (map[index].Socket != INVALID_SOCKET && map[index].Socket != socket) index = (index + 1) & (capacity - 1);
    return &map[index];
}

// The entry that holds the socket, or null.
SOCKET_MAP_ENTRY *SocketMap_Entry(SOCKET socket)
{
    if (!Network.SocketMap || socket == INVALID_SOCKET) return nullptr;
    SOCKET_MAP_ENTRY *entry = SocketMap_Slot(Network.SocketMap, Network.SocketMapCapacity, socket);
    return entry->Socket == socket ? entry : nullptr;
}

int SocketMap_Add(SOCKET socket, SOCKET_RECORD *record)
{
    if ((Network.SocketMapCount + 1) * 2 > Network.SocketMapCapacity) {
        const int capacity = Network.SocketMapCapacity ? Network.SocketMapCapacity * 2 : 64;
        SOCKET_MAP_ENTRY *map = static_cast<SOCKET_MAP_ENTRY *>(QV_ALLOC(sizeof(SOCKET_MAP_ENTRY) * (size_t)capacity));
        if (!map) {
            Log_PrintfUTF16(L"ソケットの対応表を拡張できませんでした(%d 件)", capacity);
            return -1;
        }
        for (int i = 0; i < capacity; ++i) map[i] = {INVALID_SOCKET, nullptr, 0};
        for (int i = 0; i < Network.SocketMapCapacity; ++i)
            if (Network.SocketMap[i].Socket != INVALID_SOCKET)
                *SocketMap_Slot(map, capacity, Network.SocketMap[i].Socket) = Network.SocketMap[i];
        if (Network.SocketMap) QV_FREE(Network.SocketMap);
        Network.SocketMap = map;
        Network.SocketMapCapacity = capacity;
    }
    SOCKET_MAP_ENTRY *entry = SocketMap_Slot(Network.SocketMap, Network.SocketMapCapacity, socket);
    // A value that waits for its close markers keeps them: the events before them are not this record's.
    if (entry->Socket == INVALID_SOCKET) {
        Network.SocketMapCount += 1;
        *entry = {socket, nullptr, 0};
    }
    entry->Record = record;
    return 0;
}

// Takes the entry out and moves up the entries after it that could not have their home slot,
// so that every search still meets its entry before a free one.
void SocketMap_Remove(SOCKET socket)
{
    if (!Network.SocketMap || socket == INVALID_SOCKET) return;
    SOCKET_MAP_ENTRY *map = Network.SocketMap;
    const int mask = Network.SocketMapCapacity - 1;
    int hole = (int)(SocketMap_Slot(map, Network.SocketMapCapacity, socket) - map);
    if (map[hole].Socket == INVALID_SOCKET) return;
    for (int next = (hole + 1) & mask; map[next].Socket != INVALID_SOCKET; next = (next + 1) & mask) {
        const int home = SocketMap_Home(map[next].Socket, Network.SocketMapCapacity);
        // The entry stays when its home lies after the hole, up to the entry itself (cyclically).
        if (((next - home) & mask) < ((next - hole) & mask)) continue;
        map[hole] = map[next];
        hole = next;
    }
    map[hole] = {INVALID_SOCKET, nullptr, 0};
    Network.SocketMapCount -= 1;
}

// ---- Events, tied to their connections ----

// An event's message names its socket alone, and a closed socket's value comes back with the next
// socket the system makes or accepts (on Windows as under Wine), while events posted for the closed
// one may still wait in the window's queue. So as the library closes a socket it stops the socket's
// notifications and posts a close marker behind the events queued for it, and the value is retired
// in the map until the marker is taken: an event taken before it reaches no connection, one taken
// after it the value's new connection. The events are taken in the order they were posted, and tied
// to their connections' handles as they are taken. Only the library's own sockets post to its
// window, so the marker waits until the library next makes or accepts a socket: the sockets closed
// until then share it, and a flood of closes does not make as many markers for the steps to take.

// A value that waits for the marker of the given number (markers are numbered as they are posted).
struct RETIRED_SOCKET {
    SOCKET Socket;
    uint32_t Marker;
};

// The values retired before the marker numbered marker was posted wait no more.
void ReleaseRetired(uint32_t marker)
{
    RETIRED_SOCKET retired;
    while (RingBuffer_Read(&Network.Retiring, &retired, (int)sizeof retired, 1) == 0 &&
           (int32_t)(retired.Marker - marker) <= 0) {
        RingBuffer_Read(&Network.Retiring, &retired, (int)sizeof retired, 0);
        SOCKET_MAP_ENTRY *entry = SocketMap_Entry(retired.Socket);
        if (entry && entry->Retired > 0 && --entry->Retired == 0 && !entry->Record) SocketMap_Remove(retired.Socket);
    }
    // The room a flood of closes took goes once their markers are taken.
    if (Network.Retiring.used == 0 && Network.Retiring.capacity > QV_NETWORK_RECEIVE_ROOM)
        RingBuffer_Terminate(&Network.Retiring);
}

void TakeEvent(UINT message, WPARAM wParam, LPARAM select)
{
    if (message == QV_WM_SOCKET_CLOSED) {
        ReleaseRetired((uint32_t)wParam);
        return;
    }
    SOCKET_MAP_ENTRY *entry = SocketMap_Entry((SOCKET)wParam);
    if (!entry || entry->Retired > 0 || !entry->Record) return;
    const SOCKET_EVENT event = {entry->Record->Info.Handle, (uint32_t)select};
    if (RingBuffer_Write(&Network.Events, &event, (int)sizeof event) < 0)
        Log_PrintfUTF16(L"ソケットイベントを保存できませんでした(ハンドル %x イベント %d)", event.Handle,
                        WSAGETSELECTEVENT(select));
}

// Takes the window's socket messages into the library's queue, until the deadline when one is given
// (0: all of them). 1 when the deadline stopped it.
int TakeWindowEvents(uint64_t deadline)
{
    MSG message;
    while (WinAPI_PeekMessageW(&message, Network.Window, QV_WM_SOCKET, QV_WM_SOCKET_CLOSED, PM_REMOVE)) {
        TakeEvent(message.message, message.wParam, message.lParam);
        if (deadline && ReadPerformanceCounter() >= deadline) return 1;
    }
    return 0;
}

// Posts the marker behind the events of the values retired since the last one. Without it (a full
// queue) every event waiting is taken at once, and the values wait no more.
void PostMarker()
{
    const uint32_t marker = Network.MarkersPosted + 1;
    if (WinAPI_PostMessageW(Network.Window, QV_WM_SOCKET_CLOSED, (WPARAM)marker, 0)) {
        Network.MarkersPosted = marker;
        return;
    }
    TakeWindowEvents(0);
    ReleaseRetired(marker);
}

// Before the library closes a socket: its notifications stop, so that no event of it can follow the
// marker (a close its peer made at that moment would otherwise wait behind the marker, and once a
// step's take ended at the marker, reach the connection accepted next on the same value), and the
// value waits for the marker posted before the next socket is made. Were there no room to remember
// that, every event waiting is taken at once, while the value still names this connection.
void RetireSocket(SOCKET socket)
{
    SOCKET_MAP_ENTRY *entry = SocketMap_Entry(socket);
    if (!entry) return;
    if (Network.Ending) {
        SocketMap_Remove(socket);
        return;
    }
    WinAPI.WSAAsyncSelect(socket, Network.Window, 0, 0);
    const RETIRED_SOCKET retired = {socket, Network.MarkersPosted + 1};
    if (RingBuffer_Write(&Network.Retiring, &retired, (int)sizeof retired) < 0) {
        TakeWindowEvents(0);
        SocketMap_Remove(socket);
        return;
    }
    entry->Record = nullptr;
    entry->Retired += 1;
    Network.MarkerDue = 1;
}

// Before the library makes or accepts a socket, whose value may be one that waits: the marker goes
// behind the events of the sockets closed since the last one, so that the new socket's events follow
// it.
void PostDueMarker()
{
    if (!Network.MarkerDue) return;
    Network.MarkerDue = 0;
    PostMarker();
}

// ---- Records ----

int InitRecord(HANDLE_INFO *info)
{
    SOCKET_RECORD *record = reinterpret_cast<SOCKET_RECORD *>(info);
    record->Socket = INVALID_SOCKET;
    RingBuffer_Initialize(&record->ReceiveRing);
    RingBuffer_Initialize(&record->SendRing);
    return 0;
}

// Closes the record's socket. Messages still queued are cut: the peer must not take the end for an
// orderly one after what it got, so the connection ends with a reset, and a line says what was lost.
void CloseRecordSocket(SOCKET_RECORD *record)
{
    if (record->Socket == INVALID_SOCKET) return;
    if (record->SendRing.used > 0 && !record->SendEnded) {
        Log_PrintfUTF16(L"送信待ちのデータを送り終える前に接続を打ち切りました(データサイズ %d byte)", record->SendRing.used);
        const linger reset = {1, 0};
        WinAPI.setsockopt(record->Socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&reset), sizeof reset);
    }
    RetireSocket(record->Socket);
    WinAPI.closesocket(record->Socket);
    record->Socket = INVALID_SOCKET;
}

int DeleteRecord(HANDLE_INFO *info)
{
    SOCKET_RECORD *record = reinterpret_cast<SOCKET_RECORD *>(info);
    Queue_Leave(&record->AcceptNode);
    Queue_Leave(&record->LifeNode);
    Queue_Leave(&record->DeferredNode);
    Queue_Leave(&record->ReaderNode);
    CloseRecordSocket(record);
    RingBuffer_Terminate(&record->ReceiveRing);
    RingBuffer_Terminate(&record->SendRing);
    if (record->Info.Handle == Network.ListenHandle) {
        Network.ListenHandle = -1;
        Network.ListenerQuiet = 0;
    }
    return 0;
}

// Gives the record its socket, which its events then find it by; -1 when the map cannot take it.
int AttachSocket(SOCKET_RECORD *record, SOCKET socket)
{
    if (SocketMap_Add(socket, record) < 0) return -1;
    record->Socket = socket;
    return 0;
}

void SetLifeQueue(SOCKET_RECORD *record, int queue)
{
    if (queue == record->LifeQueue) return;
    Queue_Leave(&record->LifeNode);
    record->LifeQueue = queue;
    SOCKET_QUEUE *const queues[] = {nullptr, &Network.Closing, &Network.Lost, &Network.Told, &Network.Lingering};
    if (queue != QV_SOCKET_LIFE_NONE) Queue_Append(queues[queue], &record->LifeNode, record);
}

// Puts a connection in the loss queue its state calls for: lost and the game not yet told, or told
// and due for deletion under auto-delete (without it, lost connections, broken ones too, stay until
// the game closes them). One the game has let go is no more its.
void ReviewLoss(SOCKET_RECORD *record)
{
    if (!record->Valid || record->Info.Handle == Network.ListenHandle || record->LifeQueue == QV_SOCKET_LIFE_LINGERING)
        return;
    int queue = record->LifeQueue == QV_SOCKET_LIFE_CLOSING ? QV_SOCKET_LIFE_CLOSING : QV_SOCKET_LIFE_NONE;
    if (record->Error || (!record->Connected && !record->Connecting)) {
        queue = QV_SOCKET_LIFE_NONE;
        if (!record->DeleteReady)
            queue = QV_SOCKET_LIFE_LOST;
        else if (record->AutoDelete)
            queue = QV_SOCKET_LIFE_TOLD;
    }
    SetLifeQueue(record, queue);
}

// A connection that has ended: broken, closed, or never made. Its events change nothing any more.
bool HasEnded(const SOCKET_RECORD *record) { return record->Error || (!record->Connected && !record->Connecting); }

// The end of a connection its peer closed: what the peer sent before it is still taken in, all of
// it, and the game is told (once: the told flag is never cleared).
void FinishClose(SOCKET_RECORD *record)
{
    if (HasEnded(record)) return;
    ReceiveOrSend(record->Info.Handle, 1, 1);
    record->Connected = 0;
    ReviewLoss(record);
}

// Errors with which the system reports that the connection can carry nothing more.
bool IsConnectionGone(int error)
{
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENETRESET || error == WSAETIMEDOUT;
}

// A connection the system reports gone (its peer reset it), or one that could not be made: none of
// its queue can go any more. It is dropped and later messages are refused, so that the queue neither
// waits for ever (a game that closes a connection once its queue is empty would never close it) nor
// grows with every message.
void EndSending(SOCKET_RECORD *record)
{
    if (record->SendEnded) return;
    record->SendEnded = 1;
    record->SendBlocked = 0;
    if (record->SendRing.used > 0)
        Log_PrintfUTF16(L"接続が切断されたため、送信待ちのデータを破棄しました(データサイズ %d byte)", record->SendRing.used);
    RingBuffer_Terminate(&record->SendRing);
}

// An event the per-frame step serves: it met a transfer already running, a held record, or a
// spent budget.
void Defer(SOCKET_RECORD *record, int read)
{
    (read ? record->DeferredRead : record->DeferredWrite) = 1;
    Queue_Append(&Network.Deferred, &record->DeferredNode, record);
}

// A connection's record as accept and connect start it.
void StartConnectionRecord(SOCKET_RECORD *record, int ipv6)
{
    record->Held = 0;
    record->Reserved = 0;
    record->IPv6 = ipv6;
    record->Error = 0;
    record->Valid = 1;
    record->DeleteReady = 0;
    record->MessageProtocol = Network.MessageProtocolOff ? 0 : 1;
    record->AutoDelete = Network.AutoDeleteOff ? 0 : 1;
    record->ReceiveRemaining = 0;
    record->ReceiveHeaderBytes = 0;
    record->ReceiveMessageLength = 0;
    record->ReceivedComplete = 0;
    record->SendBlocked = 0;
    record->SendEnded = 0;
    record->WriteSelected = 0;
    record->NoDelay = 0;
    record->StepCount = Network.StepCount;
    record->ReceiveBudget = QV_NETWORK_BYTES_PER_STEP;
    record->SendBudget = QV_NETWORK_BYTES_PER_STEP;
}

// Game messages are bound by latency: a small message goes out at once, also while an earlier one
// waits for the peer's acknowledgement (which the peer may delay for 40 to 200 ms). An accepted
// connection is set so before its first send, not as it is accepted: a flood of peers that are never
// sent anything then costs one call to the system less each.
void SendWithoutDelay(SOCKET_RECORD *record)
{
    if (record->NoDelay) return;
    const BOOL on = TRUE;
    WinAPI.setsockopt(record->Socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    record->NoDelay = 1;
}

void StoreAddress(SOCKET_RECORD *record, const sockaddr *address)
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

LRESULT CALLBACK NetworkWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == QV_WM_SOCKET || message == QV_WM_SOCKET_CLOSED)
        return Network_HandleSocketMessage(window, message, wParam, lParam);
    if (message == WM_CLOSE) {
        WinAPI.DestroyWindow(window);
        return 0;
    }
    return WinAPI_DefWindowProcW(window, message, wParam, lParam);
}

// Host names and address texts go to WinSock in the narrow code.
int ToNarrow(const wchar_t *text, char *buffer, int bufferSize)
{
    if (!text) return -1;
    const int length = Char_StringLength(QV_CHARCODE_UTF16LE, text);
    if (length * 4 + 4 > bufferSize) return -1;
    Char_TranscodeString(text, length, QV_CHARCODE_UTF16LE, buffer, bufferSize, Char_CurrentNarrowCode());
    return 0;
}

addrinfo *Resolve(const wchar_t *host, int port, int passive)
{
    char node[1024];
    if (host && ToNarrow(host, node, sizeof node) < 0) return nullptr;
    char service[16];
    FormatNarrowString(service, sizeof service, "%d", port);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = passive ? (AI_PASSIVE | AI_NUMERICHOST) : 0;
    addrinfo *result = nullptr;
    if (WinAPI.getaddrinfo(host ? node : nullptr, service, &hints, &result) != 0) return nullptr;
    return result;
}

int NewSocketHandle(SOCKET socket, SOCKET_RECORD **recordOut)
{
    const int handle = Handle_Create(QV_HANDLETYPE_NETWORK, 0, -1);
    if (handle < 0) {
        WinAPI.closesocket(socket);
        return -1;
    }
    SOCKET_RECORD *record = Network_GetRecord(handle);
    if (AttachSocket(record, socket) < 0) {
        WinAPI.closesocket(socket);
        Handle_Delete(handle);
        return -1;
    }
    *recordOut = record;
    return handle;
}

// Copies one complete received message out; -1 when none is complete or the buffer is too small.
int TakeMessage(SOCKET_RECORD *record, void *buffer, int bufferSize, int consume)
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

} // namespace

SOCKET_RECORD *Network_GetRecord(int handle)
{
    if (((handle & QV_HANDLE_TYPE_BITS) >> QV_HANDLE_TYPE_SHIFT) != QV_HANDLETYPE_NETWORK) return nullptr;
    return reinterpret_cast<SOCKET_RECORD *>(Handle_Lookup(handle));
}

namespace {

// A record the game's calls reach: not one it has let go, whose queue still goes out.
SOCKET_RECORD *GameRecord(int handle)
{
    SOCKET_RECORD *record = Network_GetRecord(handle);
    return record && record->LifeQueue != QV_SOCKET_LIFE_LINGERING ? record : nullptr;
}

} // namespace

void Network_WrapRingPositions(RING_BUFFER *ring)
{
    if (ring->readPosition == ring->capacity) ring->readPosition = 0;
    if (ring->writePosition == ring->capacity) ring->writePosition = 0;
}

int Network_LogError(const wchar_t *format, ...)
{
    const int code = WinAPI.WSAGetLastError ? WinAPI.WSAGetLastError() : 0;
    wchar_t text[512];
    va_list args;
    va_start(args, format);
    Char_FormatStringV(QV_CHARCODE_UTF16LE, 1, Char_CurrentNarrowCode(), QV_CHARCODE_UTF16LE, text, 512, format, args);
    va_end(args);
    Log_PrintfUTF16(L"ネットワークログ。%s[%d]", text, code);
    return -1;
}

// ---- Start and end ----

int Network_Start()
{
    if (Network.Started) return 0;
    WinAPI_EnsureLoaded();
    if (!System.Initialized) {
        Log_WriteUTF16(L"ライブラリが初期化されていないためネットワークを開始できません\n");
        return -1;
    }
    if (!WinAPI.WSAStartup) {
        Log_WriteUTF16(L"ws2_32.dll が無いためネットワークを開始できません\n");
        return -1;
    }
    WSADATA data;
    if (WinAPI.WSAStartup(MAKEWORD(2, 2), &data) != 0) return Network_LogError(L"WSAStartup に失敗しました");

    HINSTANCE instance = WinAPI_GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = NetworkWindowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = NetworkWindowClass;
    Network.WindowClass = WinAPI_RegisterClassExW(&windowClass);
    // A message-only window of its own: socket events never mix with the main window's life.
    Network.Window = Network.WindowClass ? WinAPI_CreateWindowExW(0, NetworkWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                                                  nullptr, instance, nullptr)
                                         : nullptr;
    if (!Network.Window ||
        Handle_RegisterType(QV_HANDLETYPE_NETWORK, sizeof(SOCKET_RECORD), QV_NETWORK_HANDLE_MAX, InitRecord,
                            DeleteRecord, L"Network") < 0) {
        Log_WriteUTF16(L"ネットワーク用のウインドウの作成に失敗しました\n");
        if (Network.Window) WinAPI.DestroyWindow(Network.Window);
        if (Network.WindowClass) WinAPI_UnregisterClassW(NetworkWindowClass, instance);
        Network.Window = nullptr;
        Network.WindowClass = 0;
        WinAPI.WSACleanup();
        return -1;
    }
    Network.ListenHandle = -1;
    Queue_Init(&Network.NewConnections);
    Queue_Init(&Network.Closing);
    Queue_Init(&Network.Lost);
    Queue_Init(&Network.Told);
    Queue_Init(&Network.Lingering);
    Queue_Init(&Network.Deferred);
    Queue_Init(&Network.Readers);
    RingBuffer_Initialize(&Network.Events);
    RingBuffer_Initialize(&Network.Retiring);
    Network.RefusingLogged = 0;
    Network.Started = 1;
    return 0;
}

int Network_Terminate()
{
    if (!Network.Started) return 0;
    Network_LogError(L"ネットワーク関連の終了処理を行います");
    Network.Ending = 1;
    Handle_UnregisterType(QV_HANDLETYPE_NETWORK);
    if (Network.SocketMap) QV_FREE(Network.SocketMap);
    RingBuffer_Terminate(&Network.Events);
    RingBuffer_Terminate(&Network.Retiring);
    if (Network.Window) {
        WinAPI_PostMessageW(Network.Window, WM_CLOSE, 0, 0);
        MSG message;
        if (!Network.PumpOff)
            while (WinAPI_PeekMessageW(&message, Network.Window, 0, 0, PM_REMOVE)) {
                WinAPI.TranslateMessage(&message);
                WinAPI_DispatchMessageW(&message);
            }
    }
    if (Network.WindowClass) WinAPI_UnregisterClassW(NetworkWindowClass, WinAPI_GetModuleHandleW(nullptr));
    // The application's settings stay for the next start.
    const NETWORK_STATE settings = Network;
    Network = NETWORK_STATE();
    Network.ListenHandle = -1;
    Network.MessageProtocolOff = settings.MessageProtocolOff;
    Network.AutoDeleteOff = settings.AutoDeleteOff;
    Network.PumpOff = settings.PumpOff;
    Network.MaxMessageSize = settings.MaxMessageSize;
    WinAPI.WSACleanup();
    Network_LogError(L"ネットワーク関連の終了処理は完了しました");
    return 0;
}

// ---- Socket events ----

namespace {

// Selects the listener for its accept event again, at the next step should the system refuse it now.
void SelectListener(SOCKET_RECORD *listener)
{
    const int quiet = WinAPI.WSAAsyncSelect(listener->Socket, Network.Window, QV_WM_SOCKET, FD_ACCEPT) == SOCKET_ERROR;
    // One line for a spell of refusals, not one for every step that tries again.
    if (quiet && !Network.ListenerQuiet) Network_LogError(L"WSAAsyncSelectのエラー in ListenNetwork");
    Network.ListenerQuiet = quiet;
}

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
    SelectListener(listener);
}

// Serves one event of a live connection, within the step's serving time (deadline).
void ServeEvent(SOCKET_RECORD *record, uint32_t select, uint64_t deadline)
{
    const int handle = record->Info.Handle;
    const int event = WSAGETSELECTEVENT(select);
    if (record->Held) {
        if (event == FD_READ || event == FD_WRITE) Defer(record, event == FD_READ);
        return;
    }
    switch (event) {
    case FD_READ: RecvSocket(handle); break;
    case FD_WRITE: SendSocket(handle); break;
    case FD_ACCEPT: AcceptWaiting(record, deadline); break;
    case FD_CONNECT:
        // A connection that failed ends as a lost one, which the application is told of. Only a
        // connection under way takes the outcome: an outcome reported again cannot bring back one
        // that has ended.
        if (!record->Connecting) break;
        record->Connecting = 0;
        if (WSAGETSELECTERROR(select) == 0)
            record->Connected = 1;
        else
            EndSending(record);
        ReviewLoss(record);
        break;
    case FD_CLOSE:
        // A close with an error is a reset, after which none of the queue can go (Wine reports a reset
        // at the next send instead).
        if (WSAGETSELECTERROR(select) != 0) EndSending(record);
        // A connection the game has let go only sends what it had queued.
        if (record->LifeQueue == QV_SOCKET_LIFE_LINGERING) break;
        // A socket selected again reports its close again (Wine does when the write event is added
        // after a send met a full buffer): a connection that has ended is not ended again. A live one
        // ends at the per-frame step: a flood of closes then costs little more than its events here,
        // and the events of other connections behind them are not held up.
        if (HasEnded(record)) break;
        if (record->Connected)
            SetLifeQueue(record, QV_SOCKET_LIFE_CLOSING);
        else
            FinishClose(record);
        break;
    default: break;
    }
}

} // namespace

LRESULT Network_HandleSocketMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)window;
    // Events still queued for sockets of an ended network are dropped.
    if (!Network.Started || !SocketType().Registered) return 0;
    NetworkLock lock;
    TakeEvent(message, wParam, lParam);
    return 1;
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
    PostDueMarker();
    const SOCKET socket = WinAPI.accept(listener->Socket, reinterpret_cast<sockaddr *>(&address), &addressSize);
    if (socket == INVALID_SOCKET) {
        // None waits: an earlier accept took the one this event was posted for.
        if (WinAPI.WSAGetLastError() != WSAEWOULDBLOCK) Network_LogError(L"acceptに失敗しました");
        return -1;
    }
    if (SocketType().Count >= SocketType().Max) {
        WinAPI.closesocket(socket);
        // One line for a spell of a full table: a flood would otherwise write one for every peer.
        if (!Network.RefusingLogged)
            Log_PrintfUTF16(L"ネットワークハンドルの数が限界数( %d )に達しているため、受け付けた接続を閉じました",
                            SocketType().Max);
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
    StartConnectionRecord(record, listener->IPv6);
    record->Connecting = 0;
    record->Connected = 1;
    record->AcceptReported = 0;
    record->Accepted = 1;
    if (AttachSocket(record, socket) < 0) {
        WinAPI.closesocket(socket);
        Handle_Delete(handle);
        return 0;
    }
    StoreAddress(record, reinterpret_cast<const sockaddr *>(&address));
    if (WinAPI.WSAAsyncSelect(socket, Network.Window, QV_WM_SOCKET, QV_NETWORK_ACCEPTED_EVENTS) == SOCKET_ERROR) {
        Network_LogError(L"WSAAsyncSelectのエラー in AcceptNetWork");
        // Deleting the handle closes the socket.
        Handle_Delete(handle);
        return 0;
    }
    Queue_Append(&Network.NewConnections, &record->AcceptNode, record);
    Network.RefusingLogged = 0;
    return 1;
}

namespace {

// The byte budgets of a connection, given anew at each per-frame step.
void RefreshBudgets(SOCKET_RECORD *record)
{
    if (record->StepCount == Network.StepCount) return;
    record->StepCount = Network.StepCount;
    record->ReceiveBudget = QV_NETWORK_BYTES_PER_STEP;
    record->SendBudget = QV_NETWORK_BYTES_PER_STEP;
}

// A connection whose peer broke the protocol, or whose data cannot be kept: no more events, the peer
// sees the end, and the application is told through GetLostNetwork. The socket stays with the
// handle until it is deleted, so that its number cannot come back for another connection before then,
// unless messages are still queued: those are cut, and the peer sees the reset at once.
void BreakConnection(SOCKET_RECORD *record)
{
    record->Error = 1;
    record->DeferredRead = record->DeferredWrite = 0;
    Queue_Leave(&record->DeferredNode);
    WinAPI.WSAAsyncSelect(record->Socket, Network.Window, 0, 0);
    if (record->SendRing.used > 0 && !record->SendEnded) {
        CloseRecordSocket(record);
        RingBuffer_Terminate(&record->SendRing);
    } else {
        WinAPI.shutdown(record->Socket, SD_BOTH);
    }
    ReviewLoss(record);
}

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
            Defer(record, 1);  // the next per-frame step goes on
            return 0;
        }
        if ((filled || ring.used == ring.capacity) && MakeReceiveRoom(record) < 0) {
            BreakConnection(record);
            return -1;
        }
        Network_WrapRingPositions(&ring);
        int room = ring.capacity - ring.used;
        if (!drain && room > record->ReceiveBudget) room = record->ReceiveBudget;
        const int w = ring.writePosition;
        WSABUF parts[2];
        RingParts(ring, w, room, parts);
        DWORD got = 0, flags = 0;
        if (WinAPI.WSARecv(record->Socket, parts, parts[1].len ? 2 : 1, &got, &flags, nullptr, nullptr) == SOCKET_ERROR ||
            got == 0)
            return 0;
        const int received = (int)got;
        Queue_Leave(&record->ReaderNode);
        Queue_Append(&Network.Readers, &record->ReaderNode, record);
        record->LastReadTime = ReadPerformanceCounter();
        ring.writePosition = w + received >= ring.capacity ? w + received - ring.capacity : w + received;
        ring.used += received;
        record->ReceiveBudget -= received;
        if (FollowFraming(record, w, received) < 0) {
            BreakConnection(record);
            return -1;
        }
        // Less than there was room for: the socket is empty, and the system posts a read event
        // again when more comes.
        if (received < room) return 0;
    }
}

// What the peer of a connection the game has let go still sends is read and dropped, within the
// connection's budget: left unread, it would turn the socket's close into a reset.
int DiscardAvailable(SOCKET_RECORD *record)
{
    char scrap[QV_NETWORK_RECEIVE_ROOM];
    for (;;) {
        RefreshBudgets(record);
        if (record->ReceiveBudget <= 0) {
            Defer(record, 1);
            return 0;
        }
        WSABUF part = {sizeof scrap, scrap};
        DWORD got = 0, flags = 0;
        if (WinAPI.WSARecv(record->Socket, &part, 1, &got, &flags, nullptr, nullptr) == SOCKET_ERROR || got == 0) return 0;
        record->ReceiveBudget -= (int)got;
        if (got < sizeof scrap) return 0;
    }
}

// Sends the queue as it lies in the ring, both parts in one call, within the connection's budget
// (all the system takes when drain is set).
int SendQueued(SOCKET_RECORD *record, int drain)
{
    RING_BUFFER &ring = record->SendRing;
    record->SendBlocked = 0;
    if (ring.used > 0) SendWithoutDelay(record);
    while (ring.used > 0) {
        RefreshBudgets(record);
        if (!drain && record->SendBudget <= 0) {
            Defer(record, 0);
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
                EndSending(record);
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
                    BreakConnection(record);
                    return -1;
                }
                record->WriteSelected = 1;
            }
            return 0;
        }
        if (sent == 0) return 0;
        ring.readPosition = r + (int)sent >= ring.capacity ? r + (int)sent - ring.capacity : r + (int)sent;
        ring.used -= (int)sent;
        record->SendBudget -= (int)sent;
        if (record->LifeQueue == QV_SOCKET_LIFE_LINGERING) record->LingerProgress = ReadPerformanceCounter();
        // A part taken without an error goes on at once: the system posts a write event only after a
        // send that would have blocked.
    }
    return 0;
}

int ReceiveOrSend(int handle, int receive, int drain)
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    SOCKET_RECORD *record = Network_GetRecord(handle);
    if (!record || record->Info.ASyncLoadCount != 0 || record->Held) return -1;
    int *busy = receive ? &Network.ReceiveBusy : &Network.SendBusy;
    if (*busy) {
        // It met the same transfer running for another socket.
        Defer(record, receive);
        return -1;
    }
    BusyScope scope(busy);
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
    if (receive && record->LifeQueue == QV_SOCKET_LIFE_LINGERING) return DiscardAvailable(record);
    return receive ? ReceiveAvailable(record, drain) : SendQueued(record, drain);
}

}  // namespace

int RecvSocket(int handle) { return ReceiveOrSend(handle, 1, 0); }

int SendSocket(int handle) { return ReceiveOrSend(handle, 0, 0); }

namespace {

// Events that met a transfer already running, or a spent budget, are served now; those deferred
// again meanwhile wait for the next step.
void ServeDeferred()
{
    SOCKET_QUEUE serving;
    Queue_TakeAll(&Network.Deferred, &serving);
    while (SOCKET_RECORD *record = Queue_Front(serving)) {
        Queue_Leave(&record->DeferredNode);
        if (record->Held) {
            Queue_Append(&Network.Deferred, &record->DeferredNode, record);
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

// Closed connections end, oldest first and within the step's time for them (at least one a step).
void FinishClosing()
{
    const uint64_t deadline = ReadPerformanceCounter() + (uint64_t)ConvertMsToPerfCount(QV_NETWORK_CLOSING_MS);
    SOCKET_QUEUE serving;
    Queue_TakeAll(&Network.Closing, &serving);
    for (int served = 0; SOCKET_RECORD *record = Queue_Front(serving); ++served) {
        if (served > 0 && ReadPerformanceCounter() >= deadline) break;
        SetLifeQueue(record, QV_SOCKET_LIFE_NONE);
        if (record->Held)
            SetLifeQueue(record, QV_SOCKET_LIFE_CLOSING);
        else
            FinishClose(record);
    }
    Queue_PutBack(&serving, &Network.Closing);
}

// A connection the game lets go (closes, or leaves to auto-delete) whose queue can still go out: it
// stays, the game's no more, while the queue goes (false when there is nothing to wait for).
bool Linger(SOCKET_RECORD *record)
{
    if (!record->Valid || record->Error || record->SendEnded || record->SendRing.used == 0 ||
        record->Socket == INVALID_SOCKET || Network.Ending)
        return false;
    Queue_Leave(&record->AcceptNode);
    Queue_Leave(&record->ReaderNode);
    // Nobody takes its messages any more.
    RingBuffer_Terminate(&record->ReceiveRing);
    record->ReceivedComplete = 0;
    record->LingerStart = record->LingerProgress = ReadPerformanceCounter();
    SetLifeQueue(record, QV_SOCKET_LIFE_LINGERING);
    return true;
}

// Lost connections the game has been told of go, once their queues have gone out; the queue holds
// nothing else, so nothing is searched. The closes a step finishes bound what the game can be told of
// before the next one.
void DeleteTold()
{
    while (SOCKET_RECORD *record = Queue_Front(Network.Told)) {
        SetLifeQueue(record, QV_SOCKET_LIFE_NONE);
        if (!Linger(record)) Handle_Delete(record->Info.Handle);
    }
}

// Connections let go with data queued close once it has gone (what their peers still send is dropped
// first, so that the close is an orderly one), or once none of it can go, or when its time is up: a
// peer that has taken nothing for the stall time while the system refused more, or the whole time.
void FinishLingering()
{
    const uint64_t now = ReadPerformanceCounter();
    const uint64_t stall = (uint64_t)ConvertMsToPerfCount(QV_NETWORK_LINGER_STALL_MS);
    const uint64_t most = (uint64_t)ConvertMsToPerfCount(QV_NETWORK_LINGER_MS);
    for (POINTER_LIST *node = Network.Lingering.Head.Next; node != &Network.Lingering.Tail;) {
        SOCKET_RECORD *record = static_cast<SOCKET_RECORD *>(node->Data);
        node = node->Next;
        const bool sent = record->SendRing.used == 0;
        if (!sent && !record->SendEnded && !record->Error && now - record->LingerStart < most &&
            !(record->SendBlocked && now - record->LingerProgress >= stall))
            continue;
        if (sent && !record->SendEnded && !record->Error) RecvSocket(record->Info.Handle);
        Handle_Delete(record->Info.Handle);
    }
}

// While events wait from an earlier step, the connections that read lately are asked for their data
// at once: their events may lie far behind in the queue.
void AskReaders()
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
void ServeQueued()
{
    Network.Backlog = TakeWindowEvents(ReadPerformanceCounter() + (uint64_t)ConvertMsToPerfCount(QV_NETWORK_TAKE_MS));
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

} // namespace

int Network_ProcessMessages(int deleteFlag)
{
    if (!Network.Started || !Network.Window) return 0;
    NetworkLock lock;
    if (Network.ListenerQuiet)
        if (SOCKET_RECORD *listener = Network_GetRecord(Network.ListenHandle)) SelectListener(listener);
    if (deleteFlag) {
        DeleteTold();
        if (Network.Backlog) AskReaders();
        ServeDeferred();
    }
    ServeQueued();
    // After the events, so that a close they brought is told of in this step.
    if (deleteFlag) {
        FinishClosing();
        if (Queue_Front(Network.Lingering)) FinishLingering();
        ++Network.StepCount;
    }
    return 0;
}

// ---- The application's calls ----

int StartNetwork() { return Network_Start(); }

int EndNetwork() { return Network_Terminate(); }

int ListenNetwork(int port, const wchar_t *bindAddress)
{
    if (port < 0 || port > 65535 || Network_Start() < 0) return -1;
    NetworkLock lock;
    if (Network_GetRecord(Network.ListenHandle)) {
        Log_WriteUTF16(L"既に接続の受け付けを行っています\n");
        return -1;
    }
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = WinAPI.htons((u_short)port);
    addrinfo *found = bindAddress ? Resolve(bindAddress, port, 1) : nullptr;
    if (bindAddress && !found) return Network_LogError(L"待ち受けアドレスが不正です");
    const sockaddr *address = found ? found->ai_addr : reinterpret_cast<const sockaddr *>(&any);
    const int addressSize = found ? (int)found->ai_addrlen : (int)sizeof any;
    const int family = address->sa_family;

    int result = -1;
    PostDueMarker();
    const SOCKET socket = WinAPI.socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        Network_LogError(L"ソケットの作成に失敗しました in ListenNetwork");
    } else if (WinAPI.bind(socket, address, addressSize) == SOCKET_ERROR ||
               WinAPI.listen(socket, SOMAXCONN) == SOCKET_ERROR) {
        Network_LogError(L"ポート %d での待ち受けに失敗しました", port);
        WinAPI.closesocket(socket);
    } else {
        SOCKET_RECORD *record;
        const int handle = NewSocketHandle(socket, &record);
        if (handle >= 0) {
            record->Valid = 1;
            record->IPv6 = family == AF_INET6;
            StoreAddress(record, address);
            if (WinAPI.WSAAsyncSelect(socket, Network.Window, QV_WM_SOCKET, FD_ACCEPT) == SOCKET_ERROR) {
                Network_LogError(L"WSAAsyncSelectのエラー in ListenNetwork");
                Handle_Delete(handle);
            } else {
                Network.ListenHandle = handle;
                result = 0;
            }
        }
    }
    if (found) WinAPI.freeaddrinfo(found);
    return result;
}

int StopListenNetwork()
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    if (!Network_GetRecord(Network.ListenHandle)) return -1;
    Handle_Delete(Network.ListenHandle);
    Network.ListenHandle = -1;
    return 0;
}

int GetListenNetworkPort()
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    SOCKET_RECORD *record = Network_GetRecord(Network.ListenHandle);
    if (!record || !WinAPI.getsockname) return -1;
    sockaddr_in6 address = {};
    int size = sizeof address;
    if (WinAPI.getsockname(record->Socket, reinterpret_cast<sockaddr *>(&address), &size) == SOCKET_ERROR) return -1;
    return WinAPI.ntohs(address.sin6_port);  // the port sits at the same place in both families
}

int ConnectNetwork(const wchar_t *host, int port)
{
    if (!host || port <= 0 || port > 65535 || Network_Start() < 0) return -1;
    NetworkLock lock;
    addrinfo *found = Resolve(host, port, 0);
    if (!found) return Network_LogError(L"接続先が見つかりません");
    int handle = -1;
    for (addrinfo *candidate = found; candidate && handle < 0; candidate = candidate->ai_next) {
        PostDueMarker();
        const SOCKET socket = WinAPI.socket(candidate->ai_family, SOCK_STREAM, IPPROTO_TCP);
        if (socket == INVALID_SOCKET) continue;
        SOCKET_RECORD *record;
        handle = NewSocketHandle(socket, &record);
        if (handle < 0) break;
        StartConnectionRecord(record, candidate->ai_family == AF_INET6);
        record->Connecting = 1;
        StoreAddress(record, candidate->ai_addr);
        SendWithoutDelay(record);
        record->WriteSelected = 1;
        if (WinAPI.WSAAsyncSelect(socket, Network.Window, QV_WM_SOCKET, QV_NETWORK_WRITE_EVENTS | FD_CONNECT) ==
            SOCKET_ERROR) {
            Network_LogError(L"WSAAsyncSelectのエラー in ConnectNetwork");
            Handle_Delete(handle);
            handle = -1;
            continue;
        }
        if (WinAPI.connect(socket, candidate->ai_addr, (int)candidate->ai_addrlen) == SOCKET_ERROR &&
            WinAPI.WSAGetLastError() != WSAEWOULDBLOCK) {
            Network_LogError(L"接続に失敗しました");
            Handle_Delete(handle);
            handle = -1;
        }
    }
    WinAPI.freeaddrinfo(found);
    return handle;
}

int CloseNetwork(int handle)
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    SOCKET_RECORD *record = GameRecord(handle);
    if (!record) return -1;
    // What the system takes now goes at once; the rest goes out as the pumps go on.
    ReceiveOrSend(handle, 0, 1);
    if (Linger(record)) return 0;
    return Handle_Delete(handle);
}

int GetNewAcceptNetwork()
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    SOCKET_RECORD *record = Queue_Front(Network.NewConnections);
    if (!record) return -1;
    Queue_Leave(&record->AcceptNode);
    record->AcceptReported = 1;
    return record->Info.Handle;
}

int GetLostNetwork()
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    // A connection broken by its peer's data counts as lost, though the socket was connected.
    SOCKET_RECORD *record = Queue_Front(Network.Lost);
    if (!record) return -1;
    record->DeleteReady = 1;
    ReviewLoss(record);
    return record->Info.Handle;
}

int GetNetworkConnectState(int handle)
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    const SOCKET_RECORD *record = GameRecord(handle);
    if (!record || !record->Valid || record->Error) return -1;
    if (record->Connected) return 1;
    return record->Connecting ? 0 : -1;
}

int SendNetworkMessage(int handle, const void *data, int size)
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    SOCKET_RECORD *record = GameRecord(handle);
    if (!record || !record->Valid || record->Error || record->SendEnded || !record->MessageProtocol || size < 0 ||
        (size > 0 && !data) || size > INT32_MAX - 4)
        return -1;
    const uint32_t length = (uint32_t)size;
    if (RingBuffer_Reserve(&record->SendRing, size + 4) < 0) {
        Log_PrintfUTF16(L"送信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)", size);
        return -1;
    }
    RingBuffer_Write(&record->SendRing, &length, 4);
    RingBuffer_Write(&record->SendRing, data, size);
    // Sent at once as far as the system takes it; the rest goes with the next write event. While the
    // system refuses more, the message only joins the queue, which that event sends in one go.
    if (!record->SendBlocked) SendSocket(handle);
    // The send found the connection gone, and the message went with the queue.
    return record->SendEnded ? -1 : 0;
}

int GetNetworkSendQueueSize(int handle)
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    const SOCKET_RECORD *record = GameRecord(handle);
    return record ? record->SendRing.used : -1;
}

int GetNetworkMessageSize(int handle)
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    SOCKET_RECORD *record = GameRecord(handle);
    return record ? TakeMessage(record, nullptr, 0, 0) : -1;
}

int ReceiveNetworkMessage(int handle, void *buffer, int bufferSize)
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    SOCKET_RECORD *record = GameRecord(handle);
    return record ? TakeMessage(record, buffer, bufferSize, 1) : -1;
}

int GetNetworkPeerAddress(int handle, unsigned char address[16], int *ipv6, int *port)
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    const SOCKET_RECORD *record = GameRecord(handle);
    if (!record) return -1;
    if (address) {
        for (int i = 0; i < 16; ++i) address[i] = 0;
        if (record->IPv6) {
            for (int i = 0; i < 8; ++i) {
                address[2 * i] = (unsigned char)(record->IPv6Address[i] >> 8);
                address[2 * i + 1] = (unsigned char)record->IPv6Address[i];
            }
        } else {
            for (int i = 0; i < 4; ++i) address[i] = record->IPv4Address[i];
        }
    }
    if (ipv6) *ipv6 = record->IPv6;
    if (port) *port = WinAPI.ntohs((u_short)record->Port);
    return 0;
}

int SetNetworkMaxMessageSize(int bytes)
{
    if (bytes < 0 || bytes > INT32_MAX - 4) return -1;
    Network.MaxMessageSize = bytes;
    return 0;
}

int SetNetworkAutoDelete(int on)
{
    Network.AutoDeleteOff = on ? 0 : 1;
    return 0;
}
