// What the network's files share: the lock, the queues of records, and each file's calls into the
// others (Queue.cpp, Events.cpp, Socket.cpp, Life.cpp; Network.cpp holds the step and the public calls).
#pragma once

#include "QvNetwork.h"

#include "QvThread.h"

inline HANDLE_MANAGE &Network_SocketType() { return HandleManageTable[QV_HANDLETYPE_NETWORK]; }

// The handle type's lock, held for the scope while the type is registered: every way out of a
// path releases it.
class NetworkLock {
public:
    NetworkLock() : held(Network_SocketType().Registered != 0)
    {
        if (held) QV_LOCK_ENTER(&Network_SocketType().Lock);
    }
    ~NetworkLock()
    {
        if (held) QV_LOCK_LEAVE(&Network_SocketType().Lock);
    }
    NetworkLock(const NetworkLock &) = delete;
    NetworkLock &operator=(const NetworkLock &) = delete;

private:
    bool held;
};

// ---- Queues of records (Queue.cpp) ----

void Network_Queue_Init(SOCKET_QUEUE *queue);
inline bool Network_Queue_Holds(const POINTER_LIST &node) { return node.Prev != nullptr; }
void Network_Queue_Append(SOCKET_QUEUE *queue, POINTER_LIST *node, SOCKET_RECORD *record);
void Network_Queue_Prepend(SOCKET_QUEUE *queue, POINTER_LIST *node, SOCKET_RECORD *record);
void Network_Queue_Leave(POINTER_LIST *node);
SOCKET_RECORD *Network_Queue_Front(const SOCKET_QUEUE &queue);
// Moves every record of from into the empty queue to, so that records queued again while to is
// served wait in from for the next time.
void Network_Queue_TakeAll(SOCKET_QUEUE *from, SOCKET_QUEUE *to);
// Puts what is left of from back in front of the queue to, in order.
void Network_Queue_PutBack(SOCKET_QUEUE *from, SOCKET_QUEUE *to);

// ---- From a socket's event to its connection (Events.cpp) ----

// Gives the record its socket, which its events then find it by; -1 when the map cannot take it.
int Network_Events_Attach(SOCKET_RECORD *record, SOCKET socket);
// Ties a message of the network window to its connection and queues it for the step.
void Network_Events_Take(UINT message, WPARAM wParam, LPARAM select);
// Takes the window's socket messages into the library's queue, until the deadline when one is given
// (0: all of them). 1 when the deadline stopped it.
int Network_Events_TakeWindow(uint64_t deadline);
// Before the library closes a socket: its notifications stop, and its value waits for the close
// marker posted before the next socket is made.
void Network_Events_Retire(SOCKET socket);
// Before the library makes or accepts a socket: the marker goes behind the events of the sockets
// closed since the last one.
void Network_Events_PostDueMarker();

// ---- The socket plumbing (Socket.cpp) ----

// The receive (receive 1) or send path of a handle, bounded by the connection's budgets unless drain is set.
int Network_Socket_Transfer(int handle, int receive, int drain);
// Reads what the peer of a connection let go still sends, and drops it (within the budget).
int Network_Socket_Discard(SOCKET_RECORD *record);
// An event the per-frame step serves: it met a transfer already running, a held record, or a spent budget.
void Network_Socket_Defer(SOCKET_RECORD *record, int read);
void Network_Socket_SendWithoutDelay(SOCKET_RECORD *record);
void Network_Socket_StoreAddress(SOCKET_RECORD *record, const sockaddr *address);
// Selects the listener for its accept event again, at the next step should the system refuse it now.
void Network_Socket_SelectListener(SOCKET_RECORD *listener);
// Copies one complete received message out; -1 when none is complete or the buffer is too small.
int Network_Socket_TakeMessage(SOCKET_RECORD *record, void *buffer, int bufferSize, int consume);
void Network_Socket_ServeDeferred();
void Network_Socket_AskReaders();
void Network_Socket_ServeQueued();

// ---- A connection's life (Life.cpp) ----

int Network_Life_InitRecord(HANDLE_INFO *info);
int Network_Life_DeleteRecord(HANDLE_INFO *info);
// A connection's record as accept and connect start it.
void Network_Life_Start(SOCKET_RECORD *record, int ipv6);
// Puts a connection in the queue its state calls for.
void Network_Life_Review(SOCKET_RECORD *record);
// The outcome of a connect, and the peer's close (error: the event's error word).
void Network_Life_Connected(SOCKET_RECORD *record, int error);
void Network_Life_PeerClosed(SOCKET_RECORD *record, int error);
// The peer reset the connection, or it could not be made: none of the queue can go any more.
void Network_Life_EndSending(SOCKET_RECORD *record);
// The peer broke the protocol, or its data cannot be kept.
void Network_Life_Break(SOCKET_RECORD *record);
// The whole queue of a connection let go has gone into the system.
void Network_Life_QueueSent(SOCKET_RECORD *record);
// The game lets the connection go (CloseNetwork, or auto-delete after it was told of the loss).
void Network_Life_LetGo(SOCKET_RECORD *record);
// A new connection finds the handle table full: a connection let go gives its handle up. 1 when one did.
int Network_Life_MakeRoom();
// The per-frame step's parts: lost connections told of are let go; connections their peers closed
// end; connections let go move on towards their ends.
void Network_Life_DeleteTold();
void Network_Life_FinishClosing();
void Network_Life_Step();
