// The network's start and end, its per-frame step, and the application's calls: listening,
// connecting, closing, and the messages each way.
#include "Internal.h"

#include "QvChar.h"
#include "QvLog.h"
#include "QvMemory.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"

#include "Quvel.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <initializer_list>

// Holds the network's one shared state and gives the game TCP connections as handles, each backed
// by a SOCKET_RECORD. Network_Start has to succeed first: ListenNetwork and ConnectNetwork run it
// themselves, and the calls on a connection return -1 without it. Winsock posts its events to a
// message-only window, and Network_ProcessMessages serves them and finishes closes. Messages pass
// through the records' rings: a send is queued and tried at once, while a receive takes only what
// has already come in whole. The game's calls on a connection hold NetworkLock.
NETWORK_STATE Network = {-1, 0, nullptr, 0, 0, 0, 0, QV_NETWORK_DEFAULT_MAX_MESSAGE, 0, 0};

namespace {

constexpr wchar_t NetworkWindowClass[] = L"QvNetworkWindow";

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
    // Four bytes are set aside for each unit and four for the end: in the 1024 bytes of Resolve a
    // length of 255 just fits, while 256 would need 1028 and is refused.
    if (length * 4 + 4 > bufferSize) return -1;
    Char_TranscodeString(text, length, QV_CHARCODE_UTF16LE, buffer, bufferSize, Char_CurrentNarrowCode());
    return 0;
}

// The caller frees the returned list with freeaddrinfo; null means failure. A passive lookup takes
// only a numeric address, while a connecting one may ask the name service and block until it
// answers.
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

// Takes over the socket whatever happens: on failure it is closed here and recordOut stays unset,
// on success it belongs to the record. Callers must not close it themselves.
int NewSocketHandle(SOCKET socket, SOCKET_RECORD **recordOut)
{
    // A connection the game let go gives its handle up to the game's own new one.
    if (Network_SocketType().Count >= Network_SocketType().Max) Network_Life_MakeRoom();
    const int handle = Handle_Create(QV_HANDLETYPE_NETWORK, 0, -1);
    if (handle < 0) {
        WinAPI.closesocket(socket);
        return -1;
    }
    SOCKET_RECORD *record = Network_GetRecord(handle);
    if (Network_Events_Attach(record, socket) < 0) {
        WinAPI.closesocket(socket);
        Handle_Delete(handle);
        return -1;
    }
    *recordOut = record;
    return handle;
}

} // namespace

// The type is checked before the cast, so a handle of another kind gives null. Unlike GameRecord,
// this still finds records the game has let go.
SOCKET_RECORD *Network_GetRecord(int handle)
{
    if (((handle & QV_HANDLE_TYPE_BITS) >> QV_HANDLE_TYPE_SHIFT) != QV_HANDLETYPE_NETWORK) return nullptr;
    return reinterpret_cast<SOCKET_RECORD *>(Handle_Lookup(handle));
}

namespace {

// A record the game's calls reach: not one it has let go, which ends in the background.
SOCKET_RECORD *GameRecord(int handle)
{
    SOCKET_RECORD *record = Network_GetRecord(handle);
    return record && !record->LetGo ? record : nullptr;
}

} // namespace

// RingParts in Socket.cpp measures from a position to the ring's end: at 100 in a ring of 100
// bytes its first part would be empty, so such a position is moved to 0 first.
void Network_WrapRingPositions(RING_BUFFER *ring)
{
    if (ring->readPosition == ring->capacity) ring->readPosition = 0;
    if (ring->writePosition == ring->capacity) ring->writePosition = 0;
}

int Network_LogError(const wchar_t *format, ...)
{
    // Read before the formatting and logging, which could change the thread's last error.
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
    const unsigned windowError = Network.Window ? 0 : (unsigned)WinAPI.GetLastError();
    // The handle type is registered only if the window exists, so inside this branch a window that
    // is there means the registration failed.
    if (!Network.Window ||
        Handle_RegisterType(QV_HANDLETYPE_NETWORK, sizeof(SOCKET_RECORD), QV_NETWORK_HANDLE_MAX, Network_Life_InitRecord,
                            Network_Life_DeleteRecord, L"Network") < 0) {
        if (Network.Window)
            Log_WriteUTF16(L"ネットワークハンドルの登録に失敗しました\n");
        else
            Log_PrintfUTF16(L"ネットワーク用のウインドウの作成に失敗しました エラーコード：0x%08x", windowError);
        // The window goes before its class, since Windows refuses to unregister a class that still
        // has a window.
        if (Network.Window) WinAPI.DestroyWindow(Network.Window);
        if (Network.WindowClass) WinAPI_UnregisterClassW(NetworkWindowClass, instance);
        Network.Window = nullptr;
        Network.WindowClass = 0;
        WinAPI.WSACleanup();
        return -1;
    }
    Network.ListenHandle = -1;
    for (SOCKET_QUEUE *queue : {&Network.NewConnections, &Network.Closing, &Network.Lost, &Network.Told,
                                &Network.Lingering, &Network.Ended, &Network.Probing, &Network.Deferred, &Network.Readers})
        Network_Queue_Init(queue);
    RingBuffer_Initialize(&Network.Events);
    RingBuffer_Initialize(&Network.Retiring);
    Network.RefusingLogged = 0;
    // Set last: until now Network_HandleSocketMessage drops what arrives, so no event meets a
    // queue that is not yet set up.
    Network.Started = 1;
    return 0;
}

int Network_Terminate()
{
    if (!Network.Started) return 0;
    Network_LogError(L"ネットワーク関連の終了処理を行います");
    Network.Ending = 1;
    // Unregistered while the socket map, the rings and Winsock still stand, so that the type's
    // delete function can still work with them.
    Handle_UnregisterType(QV_HANDLETYPE_NETWORK);
    if (Network.SocketMap) QV_FREE(Network.SocketMap);
    RingBuffer_Terminate(&Network.Events);
    RingBuffer_Terminate(&Network.Retiring);
    if (Network.Window) {
        WinAPI_PostMessageW(Network.Window, WM_CLOSE, 0, 0);
        MSG message;
        // Runs the window's remaining messages, so the posted WM_CLOSE destroys the window before
        // its class is unregistered. Started is still set here, and socket events met on the way
        // are dropped because the handle type is no longer registered. With PumpOff set nothing is
        // dispatched.
        if (!Network.PumpOff)
            while (WinAPI_PeekMessageW(&message, Network.Window, 0, 0, PM_REMOVE)) {
                WinAPI.TranslateMessage(&message);
                WinAPI_DispatchMessageW(&message);
            }
    }
    if (Network.WindowClass) WinAPI_UnregisterClassW(NetworkWindowClass, WinAPI_GetModuleHandleW(nullptr));
    // The application's settings stay for the next start.
    const NETWORK_STATE settings = Network;
    // A fresh state forgets the freed map and lets Network_Start run again. Only plain values are
    // taken from the copy, as its queue links still lead into Network.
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

LRESULT Network_HandleSocketMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)window;
    // Events still queued for sockets of an ended network are dropped.
    if (!Network.Started || !Network_SocketType().Registered) return 0;
    NetworkLock lock;
    Network_Events_Take(message, wParam, lParam);
    return 1;
}

// With deleteFlag 0 only the listener is retried and events are served: the cleanup, the deferred
// transfers and the renewal of the byte budgets wait for a call with it set.
int Network_ProcessMessages(int deleteFlag)
{
    if (!Network.Started || !Network.Window) return 0;
    NetworkLock lock;
    // ListenerQuiet is set when selecting the listener failed, after which no accept event can be
    // counted on; each call tries again until it works.
    if (Network.ListenerQuiet)
        if (SOCKET_RECORD *listener = Network_GetRecord(Network.ListenHandle)) Network_Socket_SelectListener(listener);
    if (deleteFlag) {
        Network_Life_DeleteTold();
        // Before the events: a connection let go whose peer's end is already there closes before a
        // newcomer is accepted, which may then have its socket's value.
        Network_Life_Step();
        if (Network.Backlog) Network_Socket_AskReaders();
        Network_Socket_ServeDeferred();
    }
    Network_Socket_ServeQueued();
    // After the events, so that a close they brought is told of in this step.
    if (deleteFlag) {
        Network_Life_FinishClosing();
        // RefreshBudgets compares this count with the record's: once 7 has become 8, a connection
        // last served at 7 gets full budgets at its next transfer, also one deferred for a spent
        // budget.
        ++Network.StepCount;
    }
    return 0;
}

// ---- The application's calls ----

int StartNetwork() { return Network_Start(); }

int EndNetwork() { return Network_Terminate(); }

// Port 0 lets the system choose a port, which GetListenNetworkPort then tells. Without bindAddress
// the listener takes IPv4 on every local address; with one, the address text decides the family. A
// second listener is refused.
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
    // This may point into the found list, which is therefore freed only after the bind and the
    // copy into the record.
    const sockaddr *address = found ? found->ai_addr : reinterpret_cast<const sockaddr *>(&any);
    const int addressSize = found ? (int)found->ai_addrlen : (int)sizeof any;
    const int family = address->sa_family;

    int result = -1;
    Network_Events_PostDueMarker();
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
            Network_Socket_StoreAddress(record, address);
            // The selection also makes the socket non-blocking, which AcceptNetWork relies on:
            // with no peer waiting, accept fails with WSAEWOULDBLOCK instead of holding the frame.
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

// A handle returned means only that a connect is under way: GetNetworkConnectState gives 0 while
// it lasts. The next address is tried only when one fails at once, and the loop ends with the
// first that gets going.
int ConnectNetwork(const wchar_t *host, int port)
{
    if (!host || port <= 0 || port > 65535 || Network_Start() < 0) return -1;
    NetworkLock lock;
    addrinfo *found = Resolve(host, port, 0);
    if (!found) return Network_LogError(L"接続先が見つかりません");
    int handle = -1;
    for (addrinfo *candidate = found; candidate && handle < 0; candidate = candidate->ai_next) {
        Network_Events_PostDueMarker();
        const SOCKET socket = WinAPI.socket(candidate->ai_family, SOCK_STREAM, IPPROTO_TCP);
        if (socket == INVALID_SOCKET) continue;
        SOCKET_RECORD *record;
        handle = NewSocketHandle(socket, &record);
        if (handle < 0) break;
        Network_Life_Start(record, candidate->ai_family == AF_INET6);
        record->Connecting = 1;
        Network_Socket_StoreAddress(record, candidate->ai_addr);
        Network_Socket_SendWithoutDelay(record);
        // Tells SendQueued that write events are selected already. Selecting again would replace
        // the choice made below, which includes FD_CONNECT.
        record->WriteSelected = 1;
        if (WinAPI.WSAAsyncSelect(socket, Network.Window, QV_WM_SOCKET, QV_NETWORK_WRITE_EVENTS | FD_CONNECT) ==
            SOCKET_ERROR) {
            Network_LogError(L"WSAAsyncSelectのエラー in ConnectNetwork");
            Handle_Delete(handle);
            handle = -1;
            continue;
        }
        // The socket is non-blocking by now, so WSAEWOULDBLOCK is the usual answer and means the
        // connect goes on. Other errors are logged before Handle_Delete can change the code.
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

// The handle is finished for the game at once: GameRecord refuses a record let go, so a second
// close gives -1.
int CloseNetwork(int handle)
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    SOCKET_RECORD *record = GameRecord(handle);
    if (!record) return -1;
    // The next steps send what is queued, within their budgets: a game closing thousands in a frame
    // pays for none of their sends.
    Network_Life_LetGo(record);
    return 0;
}

// Gives each connection once, in the order of acceptance, since leaving the queue brings the next
// to the front; -1 means none waits.
int GetNewAcceptNetwork()
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    SOCKET_RECORD *record = Network_Queue_Front(Network.NewConnections);
    if (!record) return -1;
    Network_Queue_Leave(&record->AcceptNode);
    record->AcceptReported = 1;
    return record->Info.Handle;
}

int GetLostNetwork()
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    // A connection broken by its peer's data counts as lost, though the socket was connected.
    SOCKET_RECORD *record = Network_Queue_Front(Network.Lost);
    if (!record) return -1;
    record->DeleteReady = 1;
    Network_Life_Review(record);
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

// Queues a four-byte length and then the data: 10 bytes take 14 in the ring, and an empty message
// takes 4. The result 0 means queued, not received by the peer. The size limit keeps size + 4
// within an int.
int SendNetworkMessage(int handle, const void *data, int size)
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    SOCKET_RECORD *record = GameRecord(handle);
    if (!record || !record->Valid || record->Error || record->SendEnded || !record->MessageProtocol || size < 0 ||
        (size > 0 && !data) || size > INT32_MAX - 4)
        return -1;
    const uint32_t length = (uint32_t)size;
    // Room for both parts is reserved first, so a failure leaves no length in the ring without its
    // message, which would break the framing of all that follows.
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

// Peeks without taking. -1 means that no whole message is there, while 0 is an empty message that
// still has to be received.
int GetNetworkMessageSize(int handle)
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    SOCKET_RECORD *record = GameRecord(handle);
    return record ? Network_Socket_TakeMessage(record, nullptr, 0, 0) : -1;
}

// A buffer too small gives -1, as when nothing has come, and the message stays in front.
// GetNetworkMessageSize tells the two apart.
int ReceiveNetworkMessage(int handle, void *buffer, int bufferSize)
{
    if (!Network.Started) return -1;
    NetworkLock lock;
    SOCKET_RECORD *record = GameRecord(handle);
    return record ? Network_Socket_TakeMessage(record, buffer, bufferSize, 1) : -1;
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
                // The record keeps the groups as numbers: 0x2001 becomes the bytes 0x20 and 0x01,
                // the order used on the wire.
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

// Limits the lengths peers announce, not the messages sent, and outlasts Network_Terminate. A
// longer one breaks its connection. The upper bound leaves room for the four length bytes in an
// int; 0 lets only empty messages in.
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
