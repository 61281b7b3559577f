// The part of the Live2D framework port that the library itself holds: strings and vectors in library
// memory, the JSON value classes with their shared values, the id manager and the render-state
// record, and the cached conversions of framework text into the library's narrow and wide codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "QvMemory.h"

// Blocks of the framework glue are tagged with the module they come from.
#define QV_LIVE2D_GLUE_ALLOC(size) Memory_Alloc((size), "QvUseCLibLive2DCubism4", __LINE__)
#define QV_LIVE2D_ALLOC(size) Memory_Alloc((size), "QvLive2DCubism4", __LINE__)

// A growable array in library memory. Elements are built in place and destroyed on Clear.
template <class T> class Q_csmVector {
public:
    Q_csmVector() = default;
    Q_csmVector(const Q_csmVector &) = delete;
    Q_csmVector &operator=(const Q_csmVector &) = delete;
    ~Q_csmVector() { Clear(); }

    int GetSize() const { return size_; }
    T &operator[](int index) { return items_[index]; }
    const T &operator[](int index) const { return items_[index]; }
    // False when the storage cannot grow.
    bool PushBack(const T &value)
    {
        if (size_ == capacity_ && !Reserve(capacity_ ? capacity_ * 2 : 8)) return false;
        new (&items_[size_]) T(value);
        ++size_;
        return true;
    }
    // Destroys the elements and frees the storage.
    void Clear()
    {
        for (int i = 0; i < size_; ++i) items_[i].~T();
        if (items_) Memory_Free(items_);
        items_ = nullptr;
        size_ = capacity_ = 0;
    }

private:
    bool Reserve(int capacity)
    {
        T *grown = static_cast<T *>(QV_LIVE2D_GLUE_ALLOC(sizeof(T) * static_cast<size_t>(capacity)));
        if (!grown) return false;
        for (int i = 0; i < size_; ++i) {
            new (&grown[i]) T(items_[i]);
            items_[i].~T();
        }
        if (items_) Memory_Free(items_);
        items_ = grown;
        capacity_ = capacity;
        return true;
    }

    T *items_ = nullptr;
    int size_ = 0, capacity_ = 0;
};

// UTF-8 text, inline when shorter than 63 bytes, and its conversions into the library's codes, each
// made once and kept as long as the string.
class Q_csmString {
public:
    Q_csmString() : Q_csmString("") {}
    explicit Q_csmString(const char *text);
    Q_csmString(const Q_csmString &other) : Q_csmString(other.GetRawString()) {}
    Q_csmString &operator=(const Q_csmString &other);
    ~Q_csmString();

    const char *GetRawString() const { return heapText_ ? heapText_ : inlineText_; }
    int GetLength() const { return length_; }
    // The text in the library's narrow code (8-bit units) and wide code (16-bit units), terminated;
    // an empty text when the conversion has no room.
    const char *GetNarrowString();
    const wchar_t *GetWideString();

private:
    static constexpr int kInlineBytes = 64;
    void Assign(const char *text);
    void ForgetConversions();

    char inlineText_[kInlineBytes] = {};
    char *heapText_ = nullptr;
    int length_ = 0;

    uint8_t narrowDone_ = 0;
    char *narrowHeapText_ = nullptr;
    int narrowLength_ = 0;
    char narrowInlineText_[64] = {};
    uint8_t wideDone_ = 0;
    wchar_t *wideHeapText_ = nullptr;
    int wideLength_ = 0;
    alignas(2) uint8_t wideInlineText_[256] = {};
};

// A JSON value. GetNarrowString and GetWideString give the value's text in the library's codes.
class Q_JsonValue {
public:
    virtual ~Q_JsonValue() = default;
    virtual Q_csmString &GetString(const Q_csmString &defaultValue, const Q_csmString &indent) = 0;
    virtual bool IsError() const { return false; }
    virtual const char *GetNarrowString(const Q_csmString &defaultValue, const Q_csmString &indent)
    {
        return GetString(defaultValue, indent).GetNarrowString();
    }
    virtual const wchar_t *GetWideString(const Q_csmString &defaultValue, const Q_csmString &indent)
    {
        return GetString(defaultValue, indent).GetWideString();
    }

    // The shared values, made at Live2D start-up and released at its shutdown.
    static Q_JsonValue *ErrorValue;
    static Q_JsonValue *NullValue;
};

class Q_JsonBoolean : public Q_JsonValue {
public:
    explicit Q_JsonBoolean(bool value) : value_(value), text_(value ? "true" : "false") {}
    Q_csmString &GetString(const Q_csmString &, const Q_csmString &) override { return text_; }
    bool Value() const { return value_; }

    static Q_JsonBoolean *TrueValue;
    static Q_JsonBoolean *FalseValue;

private:
    bool value_;
    Q_csmString text_;
};

class Q_JsonString : public Q_JsonValue {
public:
    explicit Q_JsonString(const char *text) : text_(text) {}
    Q_csmString &GetString(const Q_csmString &, const Q_csmString &) override { return text_; }

private:
    Q_csmString text_;
};

class Q_JsonError : public Q_JsonValue {
public:
    explicit Q_JsonError(const char *message) : message_(message) {}
    Q_csmString &GetString(const Q_csmString &, const Q_csmString &) override { return message_; }
    bool IsError() const override { return true; }

private:
    Q_csmString message_;
};

class Q_JsonNullValue : public Q_JsonValue {
public:
    Q_csmString &GetString(const Q_csmString &, const Q_csmString &) override { return text_; }

private:
    Q_csmString text_{"NullValue"};
};

// Ids by name: one record per distinct name, owned by the manager.
struct Q_CubismId {
    Q_csmString Name;
};

class Q_CubismIdManager {
public:
    ~Q_CubismIdManager();
    // The id of the name, made on first use; null when no memory is left.
    const Q_CubismId *GetId(const char *name);
    int GetCount() const { return ids_.GetSize(); }

private:
    Q_csmVector<Q_CubismId *> ids_;
};

// The render state a renderer saves around its draws. No operation of the library makes one yet.
class Q_CubismRenderState_Quvel {
public:
    struct Stored {
        int Values[16];
    };
    Q_csmVector<Stored> StoredStates;

    static Q_CubismRenderState_Quvel *Instance;
};

// A framework object shared by every model (a renderer's shared resources); deleted at shutdown.
class Q_CubismSharedObject {
public:
    virtual ~Q_CubismSharedObject() = default;
    static Q_CubismSharedObject *Instance;
};

// The shared empty string vector of the JSON reader.
extern Q_csmVector<Q_csmString> *Q_JsonEmptyStrings;

// Makes the shared JSON values and the id manager (into *idManager); false when memory ran out, with
// whatever was made still to release.
bool Live2D_CreateFrameworkStatics(Q_CubismIdManager **idManager);
// Releases what Live2D_CreateFrameworkStatics made; anything missing is skipped.
void Live2D_ReleaseFrameworkStatics(Q_CubismIdManager **idManager);
