// The framework glue: strings with their cached conversions, the shared JSON values, the id manager,
// the render-state record and the shader package archive.
#include "QvLive2D.h"

#include "QvArchive_/Format.h"
#include "QvChar.h"

#include <cstring>

// Holds the framework's strings, ids and shared values in library memory and opens the shader
// package. Objects are built by placement new in library blocks, so they end with a destructor
// call and Memory_Free, not with delete. A string keeps UTF-8 text and converts it on the first
// request; assignment drops the conversions. The shared pointers are filled at start-up and set
// back to null on release, so a later start builds them anew. The unpacked shader image stays in
// Live2DState as long as the archive over it is open.
Q_JsonValue *Q_JsonValue::ErrorValue = nullptr;
Q_JsonValue *Q_JsonValue::NullValue = nullptr;
Q_JsonBoolean *Q_JsonBoolean::TrueValue = nullptr;
Q_JsonBoolean *Q_JsonBoolean::FalseValue = nullptr;
Q_csmVector<Q_csmString> *Q_JsonEmptyStrings = nullptr;
Q_CubismRenderState_Quvel *Q_CubismRenderState_Quvel::Instance = nullptr;
Q_CubismSharedObject *Q_CubismSharedObject::Instance = nullptr;

namespace {

// The Windows code page number of UTF-8, the source code of the conversions below.
constexpr int UTF8 = 65001;

// An object of T built in a glue block; null when the block cannot be had.
template <class T, class... Args> T *MakeGlue(Args... args)
{
    void *block = QV_LIVE2D_GLUE_ALLOC(sizeof(T));
    return block ? new (block) T(args...) : nullptr;
}

// Takes the pointer by reference and nulls it, so a second call does nothing. For the JSON values
// the destructor is virtual, so a Q_JsonError held as Q_JsonValue is destroyed in full.
template <class T> void DeleteGlue(T *&object)
{
    if (!object) return;
    object->~T();
    Memory_Free(object);
    object = nullptr;
}

} // namespace

// ---- Strings ----

Q_csmString::Q_csmString(const char *text) { Assign(text ? text : ""); }

Q_csmString &Q_csmString::operator=(const Q_csmString &other)
{
    if (this != &other) {
        // The other string's text may be our own heap block's: copy it out first.
        Q_csmString copy(other.GetRawString());
        ForgetConversions();
        if (heapText_) Memory_Free(heapText_);
        // Assign leaves heapText_ alone for a short text, and GetRawString prefers heapText_ when
        // it is set; without this line it would return the freed block.
        heapText_ = nullptr;
        Assign(copy.GetRawString());
    }
    return *this;
}

Q_csmString::~Q_csmString()
{
    ForgetConversions();
    if (heapText_) Memory_Free(heapText_);
}

// Expects heapText_ to be null on entry, as it neither frees nor clears an earlier block.
void Q_csmString::Assign(const char *text)
{
    const size_t length = std::strlen(text);
    length_ = static_cast<int>(length);
    // A text of 62 bytes stays inline; one of 63 takes a heap block of 64 with its terminator.
    if (length < kInlineBytes - 1) {
        std::memcpy(inlineText_, text, length + 1);
        return;
    }
    heapText_ = static_cast<char *>(QV_LIVE2D_GLUE_ALLOC(length + 1));
    if (!heapText_) {
        // Out of memory: the string is empty rather than cut at an arbitrary byte.
        inlineText_[0] = 0;
        length_ = 0;
        return;
    }
    std::memcpy(heapText_, text, length + 1);
}

// The lengths may stay stale, because with the flags at 0 both getters set them again before
// reading them.
void Q_csmString::ForgetConversions()
{
    if (narrowHeapText_) Memory_Free(narrowHeapText_);
    if (wideHeapText_) Memory_Free(wideHeapText_);
    narrowHeapText_ = nullptr;
    wideHeapText_ = nullptr;
    narrowDone_ = wideDone_ = 0;
}

const char *Q_csmString::GetNarrowString()
{
    if (!narrowDone_) {
        const int code = Char_CurrentNarrowCode();
        // The first pass has no buffer and only measures; the 1 taken off is the terminator. A
        // failed measurement gives a negative n and so an empty text.
        const int n = Char_TranscodeString(GetRawString(), -1, UTF8, nullptr, 0, code) - 1;
        narrowLength_ = n < 0 ? 0 : n;
        narrowInlineText_[0] = 0;
        if (narrowLength_ < 63) {
            Char_TranscodeString(GetRawString(), -1, UTF8, narrowInlineText_, sizeof narrowInlineText_, code);
        } else {
            narrowHeapText_ = static_cast<char *>(QV_LIVE2D_GLUE_ALLOC(static_cast<size_t>(narrowLength_) + 1));
            if (narrowHeapText_) {
                Char_TranscodeString(GetRawString(), -1, UTF8, narrowHeapText_, narrowLength_ + 1, code);
            } else {
                // Length 0 also makes the return below choose the inline buffer, which was emptied
                // above, instead of the null heap pointer.
                narrowLength_ = 0;  // no room: an empty text
            }
        }
        // Set after a failure too: a text that found no room stays empty until the next
        // assignment.
        narrowDone_ = 1;
    }
    return narrowLength_ < 63 ? narrowInlineText_ : narrowHeapText_;
}

const wchar_t *Q_csmString::GetWideString()
{
    if (!wideDone_) {
        const int code = Char_CurrentWideCode();
        const int n = Char_TranscodeString(GetRawString(), -1, UTF8, nullptr, 0, code) - 1;
        wideLength_ = n < 0 ? 0 : n;
        wideInlineText_[0] = wideInlineText_[1] = 0;
        if (wideLength_ < 127) {
            Char_TranscodeString(GetRawString(), -1, UTF8, wideInlineText_, sizeof wideInlineText_, code);
        } else {
            // The length counts 16-bit units but the transcoder takes bytes: 127 units need 2 *
            // 127 + 2 = 256.
            const int bytes = 2 * wideLength_ + 2;
            wideHeapText_ = static_cast<wchar_t *>(QV_LIVE2D_GLUE_ALLOC(static_cast<size_t>(bytes)));
            if (wideHeapText_) {
                Char_TranscodeString(GetRawString(), -1, UTF8, wideHeapText_, bytes, code);
            } else {
                wideLength_ = 0;
            }
        }
        wideDone_ = 1;
    }
    return wideLength_ < 127 ? reinterpret_cast<const wchar_t *>(wideInlineText_) : wideHeapText_;
}

// ---- Ids ----

Q_CubismIdManager::~Q_CubismIdManager()
{
    // The vector holds plain pointers, so its own Clear would free the array but not the records.
    for (int i = 0; i < ids_.GetSize(); ++i) DeleteGlue(ids_[i]);
}

// Compares byte by byte, so case matters, and name must not be null. Returned pointers survive
// growth of the list, since only the pointers to the records move.
const Q_CubismId *Q_CubismIdManager::GetId(const char *name)
{
    for (int i = 0; i < ids_.GetSize(); ++i)
        if (std::strcmp(ids_[i]->Name.GetRawString(), name) == 0) return ids_[i];
    Q_CubismId *id = static_cast<Q_CubismId *>(QV_LIVE2D_GLUE_ALLOC(sizeof(Q_CubismId)));
    if (!id) return nullptr;
    // Built with braces instead of through MakeGlue, as Q_CubismId has no constructor that takes a
    // name.
    new (id) Q_CubismId{Q_csmString(name)};
    if (!ids_.PushBack(id)) {
        // The list does not own the record yet, so it is given back here.
        DeleteGlue(id);
        return nullptr;
    }
    return id;
}

// ---- Shared values ----

bool Live2D_CreateFrameworkStatics(Q_CubismIdManager **idManager)
{
    // Each value is tested on its own, so a repeated call fills only the gaps. All are tried
    // before the result is checked, and after false the caller releases what was made.
    if (!Q_JsonBoolean::TrueValue) Q_JsonBoolean::TrueValue = MakeGlue<Q_JsonBoolean>(true);
    if (!Q_JsonBoolean::FalseValue) Q_JsonBoolean::FalseValue = MakeGlue<Q_JsonBoolean>(false);
    if (!Q_JsonValue::ErrorValue) Q_JsonValue::ErrorValue = MakeGlue<Q_JsonError>("ERROR");
    if (!Q_JsonValue::NullValue) Q_JsonValue::NullValue = MakeGlue<Q_JsonNullValue>();
    if (!Q_JsonEmptyStrings) Q_JsonEmptyStrings = MakeGlue<Q_csmVector<Q_csmString>>();
    if (!*idManager) *idManager = MakeGlue<Q_CubismIdManager>();
    return Q_JsonBoolean::TrueValue && Q_JsonBoolean::FalseValue && Q_JsonValue::ErrorValue &&
           Q_JsonValue::NullValue && Q_JsonEmptyStrings && *idManager;
}

void Live2D_ReleaseFrameworkStatics(Q_CubismIdManager **idManager)
{
    DeleteGlue(Q_JsonBoolean::TrueValue);
    DeleteGlue(Q_JsonBoolean::FalseValue);
    DeleteGlue(Q_JsonValue::ErrorValue);
    DeleteGlue(Q_JsonValue::NullValue);
    DeleteGlue(Q_JsonEmptyStrings);
    // Takes the ids with it: pointers from GetId end here.
    DeleteGlue(*idManager);
}

void Live2D_FreeRenderState()
{
    Q_CubismRenderState_Quvel *&state = Q_CubismRenderState_Quvel::Instance;
    if (!state) return;
    // Stands in for the destructor, since the vector is the record's only member that owns memory.
    state->StoredStates.Clear();
    Memory_Free(state);
    state = nullptr;
}

// Runs no destructor: when a constructor throws, C++ has already destroyed the finished members.
void Live2D_PlacementDelete(void *block) { Memory_Free(block); }

// ---- Shader package ----

int Live2D_OpenShaderArchive(int *done, char *text, unsigned int textSize)
{
    if (!text) return -1;
    // The flag goes up before the decoding, because the decoding writes over its own input and the
    // text cannot be decoded a second time. A null flag means the text is already binary.
    if (done && !*done) {
        *done = 1;
        if (DecodeSizedBase64(text, textSize, text, textSize) < 0) return -1;
    }
    // Without a target the call gives the unpacked size. A bad package is turned away here, before
    // the archive now open is touched.
    const int64_t size = DecodeLZ(text, textSize, nullptr, 0);
    if (size <= 0) return -1;
    // A package opened before is given back first: one archive at a time.
    Archive_CloseAndReset(&Live2DState.ShaderArchive);
    // Freed only after the archive that lies over it has been closed.
    if (Live2DState.ShaderImage) Memory_Free(Live2DState.ShaderImage);
    Live2DState.ShaderImage = static_cast<uint8_t *>(QV_LIVE2D_ALLOC(static_cast<size_t>(size)));
    if (!Live2DState.ShaderImage) return -1;
    // Anything but the announced size counts as damage, so a partly filled image is not opened.
    if (DecodeLZ(text, textSize, Live2DState.ShaderImage, static_cast<size_t>(size)) != size) {
        Memory_Free(Live2DState.ShaderImage);
        Live2DState.ShaderImage = nullptr;
        return -1;
    }
    Archive_ResetRecord(&Live2DState.ShaderArchive);
    if (Archive_OpenMemoryImage(&Live2DState.ShaderArchive, Live2DState.ShaderImage, static_cast<uint64_t>(size), 0, 0,
                                nullptr, nullptr) < 0) {
        Memory_Free(Live2DState.ShaderImage);
        // Nulled so that Live2D_Shutdown or the next call does not free the block again.
        Live2DState.ShaderImage = nullptr;
        return -1;
    }
    return 0;
}
