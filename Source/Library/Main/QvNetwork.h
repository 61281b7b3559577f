// TCP connections as handles of type 10. WinSock reports socket events to the network window with
// the message QV_WM_SOCKET; the per-frame step takes them into a queue of the library's own, each tied
// to its connection's handle as it is taken, and serves them from there: it accepts peers and moves
// data between each socket and its two rings. With the message protocol each message on the wire is a 32-bit little-endian length and
// that many bytes. Both rings hold messages as they go on the wire (length word, then payload), so
// that messages keep their bounds however the sends and receives are cut. An event finds its
// connection through a map from socket to record, and the connections that wait for something (to
// be handed to the game, to end, to be deleted, to be served at the next step) wait in queues of
// their own, so that nothing searches all connections.
// The module's files (QvNetwork/, behind this header): Network.cpp (start and end, the per-frame step,
// the application's calls), Life.cpp (a connection's life: its loss, its let-go and linger, its end
// in order or its cut), Socket.cpp (the socket plumbing: selecting, accepting, reading, writing,
// serving events), Events.cpp (from a socket's event to its connection), Queue.cpp (queues of records).
#pragma once

#include "QvHandle.h"
#include "QvRingBuffer.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

constexpr UINT QV_WM_SOCKET = 0x505;
// Posted behind the events queued for sockets the library closes (wParam the marker's number, counted
// as they are posted): the events of those socket values before it in the window's queue were posted
// for the closed connections.
constexpr UINT QV_WM_SOCKET_CLOSED = 0x506;
constexpr int QV_NETWORK_HANDLE_MAX = 8192;
constexpr int QV_NETWORK_DEFAULT_MAX_MESSAGE = 64 * 1024 * 1024;
// Bytes one connection moves in each direction between two per-frame steps: a bulk transfer goes on
// at the next step instead of holding the frame.
constexpr int QV_NETWORK_BYTES_PER_STEP = 1 << 20;
// Free bytes the receive ring keeps for the next read; it grows (doubling) only as bytes arrive, and
// goes back to this room once the game has taken a large message.
constexpr int QV_NETWORK_RECEIVE_ROOM = 16 * 1024;
// What a per-frame step spends on serving the events queued for it: a flood of events goes on over the
// next steps instead of holding one, and while events wait, the connections that have been reading are
// asked for their data at each step (up to QV_NETWORK_READERS_ASKED of those that read within
// QV_NETWORK_READER_MS), so that their messages do not wait behind the flood.
constexpr int QV_NETWORK_DISPATCH_MS = 6;
// What a per-frame step spends on taking the events out of the window's queue into the library's.
constexpr int QV_NETWORK_TAKE_MS = 3;
constexpr int QV_NETWORK_READERS_ASKED = 64;
constexpr int QV_NETWORK_READER_MS = 1000;
// What a per-frame step spends on connections their peers closed: taking in their last bytes and
// making them lost ones for the game.
constexpr int QV_NETWORK_CLOSING_MS = 4;
// A connection the game lets go (closes, or leaves to auto-delete after its loss) ends in order: its
// queue goes out, then its sending side is shut and what its peer still sends is read and dropped
// until the peer ends its side; only then is the socket closed (a socket closed with bytes unread,
// or that takes bytes after its close, ends with a reset, and the system drops what it still held for
// the peer). The wait is cut when the peer has taken nothing for QV_NETWORK_LINGER_STALL_MS while the
// library still holds part of the queue, or QV_NETWORK_LINGER_MS after the let-go: a cut is logged and
// ends with a reset, never with an orderly end after a cut message.
constexpr int QV_NETWORK_LINGER_STALL_MS = 10000;
constexpr int QV_NETWORK_LINGER_MS = 60000;
// What the peer has taken is seen through the send: the system gives no count of the bytes it still
// holds (under Wine no SIO_TCP_INFO), and its write event comes only once a third of its buffer is
// free. So a connection let go whose send the system refused is offered its queue again this often:
// a send the system takes any of shows that the peer took something since the last one.
constexpr int QV_NETWORK_LINGER_PROBE_MS = 500;
// What a per-frame step spends on connections let go (their sends offered again, their closes in
// order and their cuts): thousands let go at once end over the next steps, at least one of each a step.
constexpr int QV_NETWORK_ENDING_MS = 4;
// The events an accepted connection is selected for: the write event only once a send has met a
// full buffer (QV_NETWORK_WRITE_EVENTS), since the one the system posts for every connection at once
// would cost a flood of thousands of peers as many messages for nothing to send.
constexpr long QV_NETWORK_ACCEPTED_EVENTS = FD_READ | FD_CLOSE;
constexpr long QV_NETWORK_WRITE_EVENTS = FD_READ | FD_WRITE | FD_CLOSE;  // 35

// A queue of socket records, first in first out, through one of their POINTER_LIST nodes (a node
// whose Prev is null is in no queue).
struct SOCKET_QUEUE {
    POINTER_LIST Head;
    POINTER_LIST Tail;
};

// Which queue of a connection's end a record's LifeNode is in.
// A lingering record is the game's no more: its queue goes out, then it waits for its peer's end.
// An ended one has nothing more to wait for, and the step closes it.
enum SOCKET_LIFE_QUEUE {
    QV_SOCKET_LIFE_NONE,
    QV_SOCKET_LIFE_CLOSING,
    QV_SOCKET_LIFE_LOST,
    QV_SOCKET_LIFE_TOLD,
    QV_SOCKET_LIFE_LINGERING,
    QV_SOCKET_LIFE_ENDED
};

// Why the library cuts a connection (its log line says so).
enum SOCKET_CUT_REASON {
    QV_SOCKET_CUT_BROKEN,   // the connection broke (the peer broke the protocol, or data could not be kept)
    QV_SOCKET_CUT_STALLED,  // let go, and its peer took nothing for the stall time
    QV_SOCKET_CUT_TIME,     // let go, and its time ran out
    QV_SOCKET_CUT_ROOM,     // let go, and a new connection needed its handle
    QV_SOCKET_CUT_END       // the network ends
};

// A socket event as the library queues it: the connection it was posted for, by its handle, so that
// it reaches no other connection once that socket is closed and its value comes back for another.
struct SOCKET_EVENT {
    int Handle;
    uint32_t Select;  // the message's lParam: the event in the low word, the error in the high word
};

// A socket and its record, in the map through which an event finds its connection.
struct SOCKET_MAP_ENTRY {
    SOCKET Socket;  // INVALID_SOCKET: a free entry
    struct SOCKET_RECORD *Record;  // null while the value only waits for its close markers
    // Close markers still in the window's queue that this value waits for: the events taken before
    // the last of them belong to no connection.
    int Retired;
};

struct SOCKET_RECORD {
    HANDLE_INFO Info;
    int Held;            // read and write events are only remembered (the deferred flags)
    int Reserved;
    int Valid;
    int IPv6;
    int Error;           // receiving could not store data, or the peer broke the protocol
    int Connecting;
    int Connected;
    int DeleteReady;     // the application has been told that the connection is lost; never cleared, so told once
    int AcceptReported;  // the application has been handed this accepted connection
    int Accepted;        // the connection came in through the listening socket
    int MessageProtocol;
    int AutoDelete;
    SOCKET Socket;
    int ReceiveRemaining;        // payload bytes of the current message still to come; 0: a length is due
    // The length word as far as it has come (it is in the ring too, as everything received is).
    unsigned char ReceiveHeader[4];
    int ReceiveHeaderBytes;
    RING_BUFFER ReceiveRing;     // the bytes as they came: complete and incomplete messages, each a length word and payload
    int ReceiveMessageLength;
    int ReceivedComplete;        // ring bytes (length words included) of complete messages
    RING_BUFFER SendRing;        // queued messages as they go on the wire, each a length word and payload
    int SendBlocked;             // the system refused more: the write event continues the queue
    int SendEnded;               // the peer reset the connection: the queue was dropped, and no message is taken
    int WriteSelected;           // the socket is selected for the write event
    int NoDelay;                 // sends go out without waiting to be joined (set before the first)
    int ReadEnded;               // a read met the peer's end: nothing more can come
    int LetGo;                   // the game let the connection go: its calls reach it no more
    int SendShut;                // let go, its whole queue went into the system and its sending side is shut
    int CutReason;               // SOCKET_CUT_REASON of a cut the library makes
    unsigned StepCount;          // the per-frame step for which the two budgets below were given
    int ReceiveBudget;           // bytes each direction may still move until the next step
    int SendBudget;
    unsigned char IPv4Address[4];
    unsigned short IPv6Address[8];
    int Port;                    // as the socket address holds it (network byte order)
    int DeferredRead;
    int DeferredWrite;
    POINTER_LIST AcceptNode;    // in the new-connection queue until the game takes it
    // In the closing queue from the peer's close until its last bytes are in, then in the lost queue
    // until the game is told, then in the told queue until it is deleted; once let go, in the
    // lingering queue until it ends (its queue gone, its peer's end read), then in the ended queue.
    POINTER_LIST LifeNode;
    int LifeQueue;              // SOCKET_LIFE_QUEUE
    POINTER_LIST DeferredNode;  // in the deferred queue while an event waits for the per-frame step
    POINTER_LIST ReaderNode;    // in the readers' queue once data has come
    POINTER_LIST ProbeNode;     // let go with data still queued: in the probing queue, by its last probe
    uint64_t LastReadTime;      // performance-counter ticks of the last read that took data
    uint64_t LingerStart;       // ticks when the game let the connection go
    uint64_t LingerProgress;    // ticks of the last send after the let-go that the system took some of
    uint64_t LingerProbe;       // ticks of the last time the step offered its queue (0: not yet)
};

struct NETWORK_STATE {
    int ListenHandle;  // -1 when none
    int Started;
    HWND Window;
    ATOM WindowClass;
    int MessageProtocolOff;
    int AutoDeleteOff;
    int PumpOff;
    int MaxMessageSize;  // longer lengths from a peer are a protocol error
    int ReceiveBusy;
    int SendBusy;
    unsigned StepCount;  // per-frame steps taken; each gives every connection its byte budgets anew
    // Open addressing over a power-of-two table, at most half full.
    SOCKET_MAP_ENTRY *SocketMap;
    int SocketMapCapacity;
    int SocketMapCount;
    SOCKET_QUEUE NewConnections;  // accepted, not yet handed to the game
    SOCKET_QUEUE Closing;         // closed by the peer, its last bytes not yet taken in
    SOCKET_QUEUE Lost;            // lost, the game not yet told
    SOCKET_QUEUE Told;            // lost and told: deleted by the next per-frame step
    SOCKET_QUEUE Lingering;       // let go by the game and not yet ended, in the order they were let go
    SOCKET_QUEUE Ended;           // let go and ended: closed by the per-frame steps
    SOCKET_QUEUE Probing;         // let go with data queued, by the time their queues were last offered
    SOCKET_QUEUE Deferred;        // events that wait for the per-frame step
    SOCKET_QUEUE Readers;         // connections by their last read that took data, the latest last
    // Socket events taken from the window's queue (SOCKET_EVENT records, oldest first), which the
    // per-frame steps serve within their time.
    RING_BUFFER Events;
    int Backlog;                  // the last step left events queued
    int RefusingLogged;           // connections found the table full since the last one kept: logged once
    int Ending;                   // the network ends: its sockets close without markers, and the window goes
    // Values of closed sockets (RETIRED_SOCKET records, oldest first), each with the number of the
    // marker it waits for.
    RING_BUFFER Retiring;
    uint32_t MarkersPosted;
    int MarkerDue;                // a value waits for the marker posted before the next socket is made
    int ListenerQuiet;            // the listener's accept event could not be selected again: tried at each step
};

extern NETWORK_STATE Network;

// The window procedures' handler of QV_WM_SOCKET and QV_WM_SOCKET_CLOSED, for a message that a
// message loop other than the per-frame step dispatched: for an event wParam is the socket, lParam's
// low word the event and its high word the error (for a marker, wParam is its number). An event is
// tied to its connection and queued for the step. Returns 1.
LRESULT Network_HandleSocketMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Takes one connection off the listener's queue: 1 when it is kept, 0 when it was closed at once (a
// full table, a failed start), -1 when none was taken.
int AcceptNetWork();
int RecvSocket(int handle);
int SendSocket(int handle);
// The per-frame step: with deleteFlag, lost and broken connections the game has been told of are let
// go, connections let go move on towards their ends, and deferred events are served; then the events
// waiting in the network window's queue are taken into the library's own, and those queued when the
// step began are served, and (with deleteFlag) connections their peers closed end. Floods of events,
// closes and ends are spread over the steps by their times.
int Network_ProcessMessages(int deleteFlag);
int Network_Start();
int Network_Terminate();
int Network_LogError(const wchar_t *format, ...);
void Network_WrapRingPositions(RING_BUFFER *ring);
SOCKET_RECORD *Network_GetRecord(int handle);
