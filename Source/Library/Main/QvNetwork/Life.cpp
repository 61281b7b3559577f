// A connection's life: its record's start and end, its loss (a close of the peer, a reset, a break,
// a connect that failed) and the game being told of it, and its end once the game lets it go: the
// queue goes out, the sending side is shut, what the peer still sends is dropped until the peer ends
// its side, and the socket closes in order, or the wait is cut with a line and a reset.
#include "Internal.h"

#include "QvLog.h"
#include "QvChar.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"

#include <cstdint>

namespace {

void SetLifeQueue(SOCKET_RECORD *record, int queue)
{
    if (queue == record->LifeQueue) return;
    Network_Queue_Leave(&record->LifeNode);
    record->LifeQueue = queue;
    SOCKET_QUEUE *const queues[] = {nullptr,           &Network.Closing,   &Network.Lost,
                                    &Network.Told,     &Network.Lingering, &Network.Ended};
    if (queue != QV_SOCKET_LIFE_NONE) Network_Queue_Append(queues[queue], &record->LifeNode, record);
}

// A connection that has ended: broken, closed, or never made. Its events change nothing any more.
bool HasEnded(const SOCKET_RECORD *record) { return record->Error || (!record->Connected && !record->Connecting); }

// The line of a cut: why, and what the peer did not get. A connection let go whose whole queue went
// into the system was waiting for its peer's end; what the system still held for the peer is not known.
void LogCut(const SOCKET_RECORD *record, int reason, int queued)
{
    wchar_t why[128] = L"";
    switch (reason) {
    case QV_SOCKET_CUT_STALLED:
        FormatWideString(why, 128, L"相手が %d 秒間データを受け取らないため、", QV_NETWORK_LINGER_STALL_MS / 1000);
        break;
    case QV_SOCKET_CUT_TIME:
        FormatWideString(why, 128, L"接続を手放してから %d 秒が過ぎたため、", QV_NETWORK_LINGER_MS / 1000);
        break;
    case QV_SOCKET_CUT_ROOM:
        FormatWideString(why, 128, L"ネットワークハンドルの数が限界数( %d )に達しているため、", Network_SocketType().Max);
        break;
    case QV_SOCKET_CUT_END: FormatWideString(why, 128, L"ネットワークを終了するため、"); break;
    default: break;
    }
    if (queued)
        Log_PrintfUTF16(L"%s送信待ちのデータを送り終える前に接続を打ち切りました(データサイズ %d byte)", why,
                        record->SendRing.used);
    else
        Log_PrintfUTF16(L"%s相手が接続を閉じる前に接続を打ち切りました", why);
}

// Closes the record's socket. Messages still queued are cut, and so is the wait of a connection let
// go for its peer's end: the peer must not take the end for an orderly one after what it got, so the
// connection ends with a reset, and a line says what was lost.
void CloseRecordSocket(SOCKET_RECORD *record)
{
    if (record->Socket == INVALID_SOCKET) return;
    const bool gone = record->SendEnded || record->Error;
    const bool queued = record->SendRing.used > 0 && !record->SendEnded;
    const bool waiting = record->LifeQueue == QV_SOCKET_LIFE_LINGERING && !gone && !record->ReadEnded;
    if (queued || waiting) {
        LogCut(record, Network.Ending ? QV_SOCKET_CUT_END : record->CutReason, queued);
        const linger reset = {1, 0};
        WinAPI.setsockopt(record->Socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&reset), sizeof reset);
    }
    Network_Events_Retire(record->Socket);
    WinAPI.closesocket(record->Socket);
    record->Socket = INVALID_SOCKET;
}

// Cuts a connection let go: a line, and the reset.
void Cut(SOCKET_RECORD *record, int reason)
{
    record->CutReason = reason;
    Handle_Delete(record->Info.Handle);
}

// The end of a connection its peer closed: what the peer sent before it is still taken in, all of
// it, and the game is told (once: the told flag is never cleared).
void FinishClose(SOCKET_RECORD *record)
{
    if (HasEnded(record)) return;
    Network_Socket_Transfer(record->Info.Handle, 1, 1);
    record->Connected = 0;
    Network_Life_Review(record);
}

} // namespace

int Network_Life_InitRecord(HANDLE_INFO *info)
{
    SOCKET_RECORD *record = reinterpret_cast<SOCKET_RECORD *>(info);
    record->Socket = INVALID_SOCKET;
    RingBuffer_Initialize(&record->ReceiveRing);
    RingBuffer_Initialize(&record->SendRing);
    return 0;
}

int Network_Life_DeleteRecord(HANDLE_INFO *info)
{
    SOCKET_RECORD *record = reinterpret_cast<SOCKET_RECORD *>(info);
    Network_Queue_Leave(&record->AcceptNode);
    Network_Queue_Leave(&record->LifeNode);
    Network_Queue_Leave(&record->DeferredNode);
    Network_Queue_Leave(&record->ReaderNode);
    Network_Queue_Leave(&record->ProbeNode);
    CloseRecordSocket(record);
    RingBuffer_Terminate(&record->ReceiveRing);
    RingBuffer_Terminate(&record->SendRing);
    if (record->Info.Handle == Network.ListenHandle) {
        Network.ListenHandle = -1;
        Network.ListenerQuiet = 0;
    }
    return 0;
}

void Network_Life_Start(SOCKET_RECORD *record, int ipv6)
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
    record->ReadEnded = 0;
    record->LetGo = 0;
    record->SendShut = 0;
    record->CutReason = QV_SOCKET_CUT_BROKEN;
    record->StepCount = Network.StepCount;
    record->ReceiveBudget = QV_NETWORK_BYTES_PER_STEP;
    record->SendBudget = QV_NETWORK_BYTES_PER_STEP;
}

// A connection the game still has goes to the loss queue its state calls for: lost and the game not
// yet told, or told and due for deletion under auto-delete (without it, lost connections, broken ones
// too, stay until the game closes them). One the game has let go has ended once nothing can go any
// more, or once its queue has gone and its peer's end has been read.
void Network_Life_Review(SOCKET_RECORD *record)
{
    if (!record->Valid || record->Info.Handle == Network.ListenHandle) return;
    if (record->LetGo) {
        if (record->LifeQueue != QV_SOCKET_LIFE_LINGERING) return;
        if (record->Error || record->SendEnded || record->Socket == INVALID_SOCKET || (record->SendShut && record->ReadEnded)) {
            Network_Queue_Leave(&record->ProbeNode);
            SetLifeQueue(record, QV_SOCKET_LIFE_ENDED);
        }
        return;
    }
    int queue = record->LifeQueue == QV_SOCKET_LIFE_CLOSING ? QV_SOCKET_LIFE_CLOSING : QV_SOCKET_LIFE_NONE;
    if (HasEnded(record)) {
        queue = QV_SOCKET_LIFE_NONE;
        if (!record->DeleteReady)
            queue = QV_SOCKET_LIFE_LOST;
        else if (record->AutoDelete)
            queue = QV_SOCKET_LIFE_TOLD;
    }
    SetLifeQueue(record, queue);
}

void Network_Life_Connected(SOCKET_RECORD *record, int error)
{
    // A connection that failed ends as a lost one, which the application is told of. Only a
    // connection under way takes the outcome: an outcome reported again cannot bring back one
    // that has ended.
    if (!record->Connecting) return;
    record->Connecting = 0;
    if (error == 0)
        record->Connected = 1;
    else
        Network_Life_EndSending(record);
    Network_Life_Review(record);
}

void Network_Life_PeerClosed(SOCKET_RECORD *record, int error)
{
    // A close with an error is a reset, after which none of the queue can go (Wine reports a reset
    // at the next send instead).
    if (error != 0) Network_Life_EndSending(record);
    // A connection let go reads on to its peer's end, which may end it.
    if (record->LetGo) {
        if (!record->SendEnded && record->LifeQueue == QV_SOCKET_LIFE_LINGERING) RecvSocket(record->Info.Handle);
        return;
    }
    // A socket selected again reports its close again (Wine does when the write event is added
    // after a send met a full buffer): a connection that has ended is not ended again. A live one
    // ends at the per-frame step: a flood of closes then costs little more than its events here,
    // and the events of other connections behind them are not held up.
    if (HasEnded(record)) return;
    if (record->Connected)
        SetLifeQueue(record, QV_SOCKET_LIFE_CLOSING);
    else
        FinishClose(record);
}

// None of the queue can go: it is dropped and later messages are refused, so that the queue neither
// waits for ever (a game that closes a connection once its queue is empty would never close it) nor
// grows with every message.
void Network_Life_EndSending(SOCKET_RECORD *record)
{
    if (record->SendEnded) return;
    record->SendEnded = 1;
    record->SendBlocked = 0;
    if (record->SendRing.used > 0)
        Log_PrintfUTF16(L"接続が切断されたため、送信待ちのデータを破棄しました(データサイズ %d byte)", record->SendRing.used);
    RingBuffer_Terminate(&record->SendRing);
    Network_Life_Review(record);
}

// A connection whose peer broke the protocol, or whose data cannot be kept: no more events, the peer
// sees the end, and the application is told through GetLostNetwork. The socket stays with the
// handle until it is deleted, so that its number cannot come back for another connection before then,
// unless messages are still queued: those are cut, and the peer sees the reset at once.
void Network_Life_Break(SOCKET_RECORD *record)
{
    record->Error = 1;
    record->DeferredRead = record->DeferredWrite = 0;
    Network_Queue_Leave(&record->DeferredNode);
    WinAPI.WSAAsyncSelect(record->Socket, Network.Window, 0, 0);
    if (record->SendRing.used > 0 && !record->SendEnded) {
        CloseRecordSocket(record);
        RingBuffer_Terminate(&record->SendRing);
    } else {
        WinAPI.shutdown(record->Socket, SD_BOTH);
    }
    Network_Life_Review(record);
}

// Its queue has gone into the system: the sending side is shut (the peer reads the end after the
// last byte), and the peer's end is looked for at once, as a peer that closed its side has no event
// left to post.
void Network_Life_QueueSent(SOCKET_RECORD *record)
{
    if (!record->LetGo || record->SendShut || record->LifeQueue != QV_SOCKET_LIFE_LINGERING) return;
    record->SendShut = 1;
    Network_Queue_Leave(&record->ProbeNode);
    RingBuffer_Terminate(&record->SendRing);
    WinAPI.shutdown(record->Socket, SD_SEND);
    Network_Socket_Discard(record);
}

void Network_Life_LetGo(SOCKET_RECORD *record)
{
    // Nothing can go any more, or the peer has ended its side with nothing left to send: closed now.
    if (!record->Valid || record->Error || record->SendEnded || record->Socket == INVALID_SOCKET || Network.Ending ||
        (record->SendRing.used == 0 && (record->ReadEnded || !record->Connected))) {
        Handle_Delete(record->Info.Handle);
        return;
    }
    // It stays, the game's no more, and the steps take it on from here (a game letting thousands go
    // in a frame pays for none of their calls to the system).
    Network_Queue_Leave(&record->AcceptNode);
    Network_Queue_Leave(&record->ReaderNode);
    RingBuffer_Terminate(&record->ReceiveRing);
    record->ReceivedComplete = 0;
    record->LetGo = 1;
    record->LingerStart = record->LingerProgress = ReadPerformanceCounter();
    record->LingerProbe = 0;
    SetLifeQueue(record, QV_SOCKET_LIFE_LINGERING);
    Network_Queue_Prepend(&Network.Probing, &record->ProbeNode, record);
}

int Network_Life_MakeRoom()
{
    if (SOCKET_RECORD *record = Network_Queue_Front(Network.Ended)) {
        Handle_Delete(record->Info.Handle);
        return 1;
    }
    SOCKET_RECORD *record = Network_Queue_Front(Network.Lingering);
    if (!record) return 0;
    Cut(record, QV_SOCKET_CUT_ROOM);
    return 1;
}

// Lost connections the game has been told of are let go; the queue holds nothing else, so nothing is
// searched. The closes a step finishes bound what the game can be told of before the next one.
void Network_Life_DeleteTold()
{
    while (SOCKET_RECORD *record = Network_Queue_Front(Network.Told)) {
        SetLifeQueue(record, QV_SOCKET_LIFE_NONE);
        Network_Life_LetGo(record);
    }
}

// Closed connections end, oldest first and within the step's time for them (at least one a step).
void Network_Life_FinishClosing()
{
    const uint64_t deadline = ReadPerformanceCounter() + (uint64_t)ConvertMsToPerfCount(QV_NETWORK_CLOSING_MS);
    SOCKET_QUEUE serving;
    Network_Queue_TakeAll(&Network.Closing, &serving);
    for (int served = 0; SOCKET_RECORD *record = Network_Queue_Front(serving); ++served) {
        if (served > 0 && ReadPerformanceCounter() >= deadline) break;
        SetLifeQueue(record, QV_SOCKET_LIFE_NONE);
        if (record->Held)
            SetLifeQueue(record, QV_SOCKET_LIFE_CLOSING);
        else
            FinishClose(record);
    }
    Network_Queue_PutBack(&serving, &Network.Closing);
}

namespace {

// Offers a connection let go its queue: what the system takes goes, and a send it takes any of shows
// that the peer took something since the last. One whose send the system still refuses, while its
// peer has taken nothing for the stall time, is cut.
void Probe(SOCKET_RECORD *record)
{
    Network_Queue_Leave(&record->ProbeNode);
    record->LingerProbe = ReadPerformanceCounter();
    Network_Queue_Append(&Network.Probing, &record->ProbeNode, record);
    // A connection under way has nobody to take anything yet: its connect's outcome moves it on.
    if (record->Held || record->Connecting) return;
    if (record->SendRing.used == 0) {
        Network_Life_QueueSent(record);
        return;
    }
    SendSocket(record->Info.Handle);
    if (!Network_Queue_Holds(record->ProbeNode) || !record->SendBlocked) return;
    const int64_t idle = (int64_t)(ReadPerformanceCounter() - record->LingerProgress);
    if (idle >= ConvertMsToPerfCount(QV_NETWORK_LINGER_STALL_MS)) Cut(record, QV_SOCKET_CUT_STALLED);
}

} // namespace

// Connections let go move on within the step's time for them, at least one of each kind a step: those
// let go since the last step and those whose queue was last offered a probe's gap ago are offered it;
// those whose time is up are cut, oldest first; those that have ended close.
void Network_Life_Step()
{
    if (!Network_Queue_Front(Network.Lingering) && !Network_Queue_Front(Network.Ended)) return;
    const uint64_t now = ReadPerformanceCounter();
    const uint64_t deadline = now + (uint64_t)ConvertMsToPerfCount(QV_NETWORK_ENDING_MS);
    const int64_t gap = ConvertMsToPerfCount(QV_NETWORK_LINGER_PROBE_MS);
    // Each probe puts its connection at the back, so the queue stays in the order of the last probes.
    for (int served = 0; SOCKET_RECORD *record = Network_Queue_Front(Network.Probing); ++served) {
        if (record->LingerProbe != 0 && (int64_t)(now - record->LingerProbe) < gap) break;
        if (served > 0 && ReadPerformanceCounter() >= deadline) break;
        Probe(record);
    }
    const int64_t most = ConvertMsToPerfCount(QV_NETWORK_LINGER_MS);
    for (int served = 0; SOCKET_RECORD *record = Network_Queue_Front(Network.Lingering); ++served) {
        if ((int64_t)(now - record->LingerStart) < most) break;
        if (served > 0 && ReadPerformanceCounter() >= deadline) break;
        Cut(record, QV_SOCKET_CUT_TIME);
    }
    for (int served = 0; SOCKET_RECORD *record = Network_Queue_Front(Network.Ended); ++served) {
        if (served > 0 && ReadPerformanceCounter() >= deadline) break;
        Handle_Delete(record->Info.Handle);
    }
}
