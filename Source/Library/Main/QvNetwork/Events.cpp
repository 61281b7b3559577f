// From a socket's event to its connection: the map from socket to record, the close markers that
// retire a closed socket's value, and the taking of the window's socket messages into the library's
// queue of events.
//
// An event's message names its socket alone, and a closed socket's value comes back with the next
// socket the system makes or accepts (on Windows as under Wine), while events posted for the closed
// one may still wait in the window's queue. So as the library closes a socket it stops the socket's
// notifications and posts a close marker behind the events queued for it, and the value is retired
// in the map until the marker is taken: an event taken before it reaches no connection, one taken
// after it the value's new connection. The events are taken in the order they were posted, and tied
// to their connections' handles as they are taken. Only the library's own sockets post to its
// window, so the marker waits until the library next makes or accepts a socket: the sockets closed
// until then share it, and a flood of closes does not make as many markers for the steps to take.
#include "Internal.h"

#include "QvLog.h"
#include "QvMemory.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"

#include <cstdint>

namespace {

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

} // namespace

int Network_Events_Attach(SOCKET_RECORD *record, SOCKET socket)
{
    if (SocketMap_Add(socket, record) < 0) return -1;
    record->Socket = socket;
    return 0;
}

namespace {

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

} // namespace

void Network_Events_Take(UINT message, WPARAM wParam, LPARAM select)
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

int Network_Events_TakeWindow(uint64_t deadline)
{
    MSG message;
    while (WinAPI_PeekMessageW(&message, Network.Window, QV_WM_SOCKET, QV_WM_SOCKET_CLOSED, PM_REMOVE)) {
        Network_Events_Take(message.message, message.wParam, message.lParam);
        if (deadline && ReadPerformanceCounter() >= deadline) return 1;
    }
    return 0;
}

namespace {

// Posts the marker behind the events of the values retired since the last one. Without it (a full
// queue) every event waiting is taken at once, and the values wait no more.
void PostMarker()
{
    const uint32_t marker = Network.MarkersPosted + 1;
    if (WinAPI_PostMessageW(Network.Window, QV_WM_SOCKET_CLOSED, (WPARAM)marker, 0)) {
        Network.MarkersPosted = marker;
        return;
    }
    Network_Events_TakeWindow(0);
    ReleaseRetired(marker);
}

} // namespace

// Before the library closes a socket: its notifications stop, so that no event of it can follow the
// marker (a close its peer made at that moment would otherwise wait behind the marker, and once a
// step's take ended at the marker, reach the connection accepted next on the same value), and the
// value waits for the marker posted before the next socket is made. Were there no room to remember
// that, every event waiting is taken at once, while the value still names this connection.
void Network_Events_Retire(SOCKET socket)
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
        Network_Events_TakeWindow(0);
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
void Network_Events_PostDueMarker()
{
    if (!Network.MarkerDue) return;
    Network.MarkerDue = 0;
    PostMarker();
}
