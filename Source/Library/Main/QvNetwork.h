// TCP connections as handles of type 10. WinSock reports socket events to the network window with
// the message QV_WM_SOCKET; the handler accepts peers and moves data between each socket and its two
// rings. With the message protocol each message on the wire is a 32-bit little-endian length and
// that many bytes. Both rings hold messages as they go on the wire (length word, then payload), so
// that messages keep their bounds however the sends and receives are cut.
#pragma once

#include "QvHandle.h"
#include "QvRingBuffer.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

constexpr UINT QV_WM_SOCKET = 0x505;
constexpr int QV_NETWORK_HANDLE_MAX = 8192;
constexpr int QV_NETWORK_DEFAULT_MAX_MESSAGE = 64 * 1024 * 1024;
constexpr int QV_NETWORK_EVENTS_PER_STEP = 256;
// Bytes one connection moves in each direction between two per-frame steps: a bulk transfer goes on
// at the next step instead of holding the frame.
constexpr int QV_NETWORK_BYTES_PER_STEP = 1 << 20;
// Free bytes the receive ring keeps for the next read; it grows (doubling) only as bytes arrive, and
// goes back to this room once the game has taken a large message.
constexpr int QV_NETWORK_RECEIVE_ROOM = 16 * 1024;
constexpr long QV_NETWORK_ACCEPTED_EVENTS = FD_READ | FD_WRITE | FD_CLOSE;  // 35

struct SOCKET_RECORD {
    HANDLE_INFO Info;
    int Held;            // read and write events are only remembered (the deferred flags)
    int Reserved;
    int Valid;
    int IPv6;
    int Error;           // receiving could not store data, or the peer broke the protocol
    int Connecting;
    int Connected;
    int DeleteReady;     // the application has been told that the connection is lost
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
    unsigned StepCount;          // the per-frame step for which the two budgets below were given
    int ReceiveBudget;           // bytes each direction may still move until the next step
    int SendBudget;
    unsigned char IPv4Address[4];
    unsigned short IPv6Address[8];
    int Port;                    // as the socket address holds it (network byte order)
    int DeferredRead;
    int DeferredWrite;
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
};

extern NETWORK_STATE Network;

// The window procedure's handler of QV_WM_SOCKET: wParam is the socket, lParam's low word the event
// and its high word the error. Returns 1, or the accept result.
LRESULT Network_HandleSocketMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int AcceptNetWork();
int RecvSocket(int handle);
int SendSocket(int handle);
// The per-frame step: with deleteFlag, lost and broken connections go; then the network window's
// pending messages are dispatched.
int Network_ProcessMessages(int deleteFlag);
int Network_Start();
int Network_Terminate();
int Network_LogError(const wchar_t *format, ...);
void Network_WrapRingPositions(RING_BUFFER *ring);
SOCKET_RECORD *Network_GetRecord(int handle);
