// Queues of socket records, first in first out, through one of their POINTER_LIST nodes (a node
// whose Prev is null is in no queue).
#include "Internal.h"

// Links records into lists between a Head and a Tail node held in the queue itself, so a record
// can stand in several queues at once, through a different node for each.
void Network_Queue_Init(SOCKET_QUEUE *queue) { PointerList_Init(&queue->Head, &queue->Tail); }

void Network_Queue_Append(SOCKET_QUEUE *queue, POINTER_LIST *node, SOCKET_RECORD *record)
{
    if (!Network_Queue_Holds(*node)) PointerList_Insert(queue->Tail.Prev, node, record);
}

void Network_Queue_Prepend(SOCKET_QUEUE *queue, POINTER_LIST *node, SOCKET_RECORD *record)
{
    if (!Network_Queue_Holds(*node)) PointerList_Insert(&queue->Head, node, record);
}

void Network_Queue_Leave(POINTER_LIST *node)
{
    if (!Network_Queue_Holds(*node)) return;
    PointerList_Remove(node);
    node->Prev = node->Next = nullptr;
}

SOCKET_RECORD *Network_Queue_Front(const SOCKET_QUEUE &queue)
{
    return queue.Head.Next != &queue.Tail ? static_cast<SOCKET_RECORD *>(queue.Head.Next->Data) : nullptr;
}

// Only the links at both ends change: the first and last nodes must point to the new queue's own
// Head and Tail. Whatever the target held before is forgotten without being unlinked, so it has to
// be empty.
void Network_Queue_TakeAll(SOCKET_QUEUE *from, SOCKET_QUEUE *to)
{
    Network_Queue_Init(to);
    if (from->Head.Next == &from->Tail) return;
    to->Head.Next = from->Head.Next;
    to->Head.Next->Prev = &to->Head;
    to->Tail.Prev = from->Tail.Prev;
    to->Tail.Prev->Next = &to->Tail;
    Network_Queue_Init(from);
}

void Network_Queue_PutBack(SOCKET_QUEUE *from, SOCKET_QUEUE *to)
{
    if (from->Head.Next == &from->Tail) return;
    POINTER_LIST *first = from->Head.Next, *last = from->Tail.Prev;
    last->Next = to->Head.Next;
    to->Head.Next->Prev = last;
    to->Head.Next = first;
    first->Prev = &to->Head;
    Network_Queue_Init(from);
}
