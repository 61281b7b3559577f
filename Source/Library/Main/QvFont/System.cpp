// The font system: module state, font handles and their settings, the default font, re-creation of
// every font after the graphics were rebuilt, and the module's start-up and shutdown.
#include "../QvFont.h"

#include "../QvASyncLoad.h"
#include "../QvChar.h"
#include "../QvGraphics.h"
#include "../QvLog.h"
#include "../QvMemory.h"
#include "../Windows/QvFontWin.h"
#include "../Windows/QvSystemWin.h"
#include "../Windows/QvWindow.h"

// Keeps the shared font state in FontSystem and turns font requests into handle records. A request
// goes through Font_CreateHandle, which either fills the record at once with Font_SetupHandle or
// queues a job that does so later. Settings reach a record through Font_ResolveRecord, which for
// QV_DEFAULT_FONT first brings the default font in line with the Default values in FontSystem.
// Font_Initialize must register the handle type before a font can be made; default settings given
// earlier wait in FontSystem until then. Deleted fonts pass through Font_DeleteHandleRecord, and
// Font_RestoreAllHandles rebuilds fonts under their old handle values.
FONT_SYSTEM FontSystem;

namespace {

// All-zero creation parameters for the fonts the module makes on its own account: the default font
// and the fonts made again by a restore.
const FONT_CREATE_PARAM kZeroParam = {};

struct CHARSET_INFO {
    int GdiCharset;
    int CodePage;
};

// Indexed by the library's charset value, so the order of the rows matters. A code page of -1
// means that the charset fixes none; charset 1, for example, gives SHIFTJIS_CHARSET and 932.
const CHARSET_INFO kCharsets[8] = {
    {DEFAULT_CHARSET, -1}, {SHIFTJIS_CHARSET, 932}, {HANGEUL_CHARSET, 949}, {CHINESEBIG5_CHARSET, 950},
    {GB2312_CHARSET, 936}, {ANSI_CHARSET, 1252},   {ANSI_CHARSET, 32764},  {DEFAULT_CHARSET, 65001},
};

// The limit is passed in bytes, not characters, and the destination must hold QV_FONT_NAME_UNITS
// characters. A null name is replaced first, so the copy gets a real string.
void CopyName(wchar_t *destination, const wchar_t *name)
{
    WideStringCopyBounded(destination, QV_FONT_NAME_UNITS * (int)sizeof(wchar_t), name ? name : L"");
}

// The creating calls pause while the library waits for its window to come back.
void WaitStep()
{
    // While the window is already being activated the wait is skipped, as it is when the window is
    // active.
    if (!Window.Active && !Window.InActivation) Graphics_WaitIfInactive();
}

// Without the edge bit the answer is -1, whatever edge was asked for; with it, a negative edge
// becomes 1 and other values stay. An edge of 3 thus gives 3 for an edged type and -1 for a plain
// one.
int WantedEdge(int type, int edge)
{
    if (!(type & QV_FONTTYPE_EDGE_BIT)) return -1;
    return edge < 0 ? 1 : edge;
}

// The queued half of Font_CreateHandle. The values must be unpacked in exactly the order in which
// PackCreate wrote them, since position simply moves on through the block.
void CreateHandleJob(ASYNC_LOAD_JOB *job)
{
    int position = 0;
    FONT_CREATE_PARAM param = *(const FONT_CREATE_PARAM *)UnpackASyncParamStruct(job->parameters, &position);
    const int handle = UnpackASyncParamInt(job->parameters, &position);
    const wchar_t *name = UnpackASyncParamString(job->parameters, &position);
    const int size = UnpackASyncParamInt(job->parameters, &position);
    const int thickness = UnpackASyncParamInt(job->parameters, &position);
    const int type = UnpackASyncParamInt(job->parameters, &position);
    const int charset = UnpackASyncParamInt(job->parameters, &position);
    const int edge = UnpackASyncParamInt(job->parameters, &position);
    const int italic = UnpackASyncParamInt(job->parameters, &position);
    const int result = Font_SetupHandle(&param, handle, name, size, thickness, type, charset, edge, italic, 1);
    // The load is ended after a failed setup too, with a 0 flag, so that the handle does not stay
    // marked as loading.
    Handle_EndLoad(handle, result >= 0);
}

// Param and Name are the caller's own pointers and the struct sits on the stack of
// Font_CreateHandle, so it has to be packed before the queueing call returns.
struct CREATE_ARGUMENTS {
    const FONT_CREATE_PARAM *Param;
    int Handle;
    const wchar_t *Name;
    int Size, Thickness, Type, Charset, Edge, Italic;
};

// A field added here needs a matching read at the same place in CreateHandleJob.
void PackCreate(void *block, int *position, const void *arguments)
{
    const CREATE_ARGUMENTS *a = (const CREATE_ARGUMENTS *)arguments;
    PackASyncParamStruct(block, position, a->Param, (int)sizeof(*a->Param));
    PackASyncParamInt(block, position, a->Handle);
    PackASyncParamString(block, position, a->Name);
    PackASyncParamInt(block, position, a->Size);
    PackASyncParamInt(block, position, a->Thickness);
    PackASyncParamInt(block, position, a->Type);
    PackASyncParamInt(block, position, a->Charset);
    PackASyncParamInt(block, position, a->Edge);
    PackASyncParamInt(block, position, a->Italic);
}

void RegisterDefaultReset()
{
    // Ties the DefaultHandle variable to the font, so that deleting the font by whatever route
    // also resets the variable. The link belongs to one handle and must be made again for every
    // new default font.
    if (FontSystem.DefaultHandle > 0) Handle_SetResetOnDelete(FontSystem.DefaultHandle, &FontSystem.DefaultHandle);
}

}  // namespace

int Font_CharsetToGdiCharset(int charset)
{
    // -2 marks a charset outside 0 to 7.
    return charset >= 0 && charset < 8 ? kCharsets[charset].GdiCharset : -2;
}

// Two negative answers differ in meaning: charset 0 gives -1, a known charset without a fixed code
// page, while charset 8 gives -2, an unknown one.
int Font_CharsetToCodePage(int charset) { return charset >= 0 && charset < 8 ? kCharsets[charset].CodePage : -2; }

// ---- Handles ----

namespace {

// A live font handle's record, also while the font is still being made.
HANDLE_INFO *FontHandleInfo(int handle)
{
    // The type bits are tested before the lookup because callers cast the result to FONT_RECORD; a
    // handle of another type must not get that far.
    if (handle < 0 || (handle & QV_HANDLE_TYPE_BITS) >> QV_HANDLE_TYPE_SHIFT != QV_HANDLETYPE_FONT) return nullptr;
    return Handle_Lookup(handle);
}

}  // namespace

FONT_RECORD *Font_GetRecord(int handle)
{
    HANDLE_INFO *info = FontHandleInfo(handle);
    // A font whose job has not finished counts as missing here, so callers do not see a
    // half-filled record.
    if (!info || info->ASyncLoadCount > 0) return nullptr;
    return reinterpret_cast<FONT_RECORD *>(info);
}

// With QV_DEFAULT_FONT this may delete and rebuild the default font, so a record pointer fetched
// earlier can be stale after the call. Code inside Font_CreateDefault therefore passes the real
// handle, which does not lead back into it.
FONT_RECORD *Font_ResolveRecord(int handle)
{
    if (handle == QV_DEFAULT_FONT) {
        if (!FontSystem.Started) return nullptr;
        Font_CreateDefault();
        handle = FontSystem.DefaultHandle;
    }
    return Font_GetRecord(handle);
}

int Font_IsValidHandle(int handle) { return Font_GetRecord(handle) ? 1 : 0; }

int Font_GetDefaultHandle() { return FontSystem.DefaultHandle; }

int Font_InitHandleRecord(HANDLE_INFO *record)
{
    FONT_RECORD *font = reinterpret_cast<FONT_RECORD *>(record);
    // Points into the record itself, so a font record must stay at its address while it lives.
    font->Platform = &font->PlatformPart;
    // -1 means no graph. Graph 0 or above would be deleted by Font_DeleteHandleRecord, so both
    // fields need this value even if the font is dropped before its setup.
    font->CacheGraph = -1;
    font->EdgeGraph = -1;
    return 0;
}

// Called by the handle system for a dying record, including one whose setup failed midway; the
// pointers and graph numbers are cleared as their resources go.
int Font_DeleteHandleRecord(HANDLE_INFO *record)
{
    FONT_RECORD *font = reinterpret_cast<FONT_RECORD *>(record);
    FontWin_Release(font);
    QV_FREE(font->MemoryCache);
    font->MemoryCache = nullptr;
    QV_FREE(font->WorkBuffer);
    font->WorkBuffer = nullptr;
    // The edge graph is looked at only when there is a cache graph, and it is deleted first; one
    // call block serves both deletions.
    if (font->CacheGraph >= 0) {
        FONT_GRAPH_CALL call = {};
        call.Op = FONT_GRAPH_DELETE;
        if (font->EdgeGraph >= 0) {
            call.Graph = font->EdgeGraph;
            Font_GraphCall(&call);
        }
        call.Graph = font->CacheGraph;
        Font_GraphCall(&call);
    }
    font->CacheGraph = font->EdgeGraph = -1;
    QV_FREE(font->CacheImage.pixels);
    font->CacheImage.pixels = nullptr;
    // A font made from an image does not free its kerning table separately: the pointer is just
    // cleared, before the image block is released.
    if (!font->FromImage) QV_FREE(font->KerningTable);
    font->KerningTable = nullptr;
    QV_FREE(font->ImageBlock);
    font->ImageBlock = nullptr;
    // The caller's int must still exist at this moment, or have been withdrawn earlier by passing
    // null to Font_SetDeleteFlagPointer.
    if (font->DeleteFlag) *font->DeleteFlag = 1;
    return 0;
}

// Returns the handle or -1. With async set, a returned handle means only that the job was queued:
// Font_GetRecord answers null for it until the load has ended.
int Font_CreateHandle(const FONT_CREATE_PARAM *param, const wchar_t *name, int size, int thickness, int fontType,
                      int charset, int edgeSize, int italic, int requestedHandle, int async)
{
    WaitStep();
    const int handle = Handle_Create(QV_HANDLETYPE_FONT, 0, requestedHandle);
    if (handle < 0) return -1;
    if (async) {
        const CREATE_ARGUMENTS arguments = {param, handle, name, size, thickness, fontType, charset, edgeSize, italic};
        return Font_QueueCreateJob(handle, CreateHandleJob, PackCreate, &arguments);
    }
    if (Font_SetupHandle(param, handle, name, size, thickness, fontType, charset, edgeSize, italic, 0) < 0) {
        // The handle was made before the setup, so a failed setup has to give it back here.
        Handle_Delete(handle);
        return -1;
    }
    return handle;
}

// Fills an existing handle's record and makes its platform font. Negative arguments select
// defaults: type 0, size 16, thickness 6 and, for edged types, edge 1. On failure the handle
// itself stays, and deleting it is left to the caller.
int Font_SetupHandle(const FONT_CREATE_PARAM *param, int handle, const wchar_t *name, int size, int thickness,
                     int fontType, int charset, int edgeSize, int italic, int loaderThread)
{
    // Uses the plain lookup because an asynchronous job calls this while its handle is still
    // loading, when Font_GetRecord would answer null.
    HANDLE_INFO *info = Handle_Lookup(handle);
    if (!info) return -1;
    FONT_RECORD *font = reinterpret_cast<FONT_RECORD *>(info);

    if (fontType < 0) fontType = 0;
    if (size < 0) size = 16;
    if (thickness < 0) thickness = 6;
    if (!(fontType & QV_FONTTYPE_EDGE_BIT)) edgeSize = 0;
    else if (edgeSize < 0) edgeSize = 1;
    int codePage = -1;
    int checkFace = 0;
    // Charsets 1 to 7 bring their code page, and 0 is kept without one. Anything else, such as -1,
    // is replaced by the library's current charset; the code page then stays unset and checkFace
    // is passed on as 1.
    if (charset >= 1 && charset <= 7) {
        codePage = kCharsets[charset].CodePage;
    } else if (charset != 0) {
        charset = Char_GetCharset();
        checkFace = 1;
    }
    // An 8-bit screen shows no grey levels: the font becomes its 1-bit form.
    if (GetScreenBitDepth() == 8) fontType &= QV_FONTTYPE_EDGE_BIT;

    font->BaseInfo.Size = (uint16_t)size;
    font->BaseInfo.Thickness = (uint16_t)thickness;
    font->BaseInfo.Italic = italic ? 1 : 0;
    // The field is unsigned, so 0xFFFF stands for no code page; Font_GetCharCode tests for the
    // same value. Charset 7 stores 65001, which still fits in 16 bits.
    font->BaseInfo.CodePage = (uint16_t)(codePage < 0 ? 0xFFFF : codePage);
    font->BaseInfo.Charset = (uint16_t)charset;
    font->EdgeSize = edgeSize;
    font->FontType = (uint32_t)fontType;
    // Setup wipes spacing, line spacing, character code and delete flag, so whoever wants to keep
    // them must set them again afterwards, as Font_CreateDefault and Font_RestoreAllHandles do for
    // the settings they carry over.
    font->Spacing = 0;
    font->LineSpace = 0;
    font->LineSpaceSet = 0;
    font->CharCode = -1;
    font->DeleteFlag = nullptr;
    font->FromImage = 0;
    CopyName(font->Name, name);

    if (FontWin_CreateFont(param, font, checkFace) < 0) return -1;
    if (CreateFontToHandle(param, font, loaderThread) < 0) {
        // The platform font already exists at this point and is undone before the failure is
        // reported.
        FontWin_ReleaseFont(font);
        return -1;
    }
    return 0;
}

int Font_DeleteHandle(int handle)
{
    // A font still being made is deleted too: its queued job is dropped, a running one waited for.
    if (!FontHandleInfo(handle)) return -1;
    return Handle_Delete(handle);
}

int Font_QueueCreateJob(int handle, void (*function)(ASYNC_LOAD_JOB *job), FONT_JOB_PACK pack, const void *arguments)
{
    // The queueing marks the handle as loading only once its job is in the table: a job that cannot
    // be made or queued leaves no pending load for the delete to wait for.
    const auto packArguments = [&](void *block, int *position) { pack(block, position, arguments); };
    if (ASyncLoad_QueueHandlesJob(function, &handle, 1, packArguments) < 0) {
        // The handle is deleted here when queueing fails, so the creating function can return this
        // result as it is and must not delete again.
        Handle_Delete(handle);
        return -1;
    }
    return handle;
}

// ---- The default font ----

int Font_CreateDefault()
{
    // Makes the default font agree with the Default values in FontSystem: an existing font that
    // matches is kept, otherwise it is deleted and made anew, and the fallback font is tried when
    // that fails. This runs on each use of QV_DEFAULT_FONT, so the matching case has to leave
    // early.
    if (!FontSystem.Started) return -1;
    const int type = FontSystem.DefaultType < 0 ? 0 : FontSystem.DefaultType;
    const int size = FontSystem.DefaultSize < 0 ? 16 : FontSystem.DefaultSize;
    const int thickness = FontSystem.DefaultThickness < 0 ? 6 : FontSystem.DefaultThickness;
    const int edge = WantedEdge(type, FontSystem.DefaultEdgeSize);

    if (FontSystem.DefaultHandle > 0) {
        if (FontSystem.FallbackInUse) {
            // A fallback font is not compared with the settings; it is kept as long as its graphs
            // and record exist.
            if (Font_FallbackGraphsExist() && Font_GetRecord(FontSystem.DefaultHandle)) return 0;
        } else if (FONT_RECORD *font = Font_GetRecord(FontSystem.DefaultHandle)) {
            // An unset default name accepts whatever face the font has. Edge sizes are compared
            // only for edged types, because a plain type has -1 in edge here but 0 in the record.
            // Spacing is left out, since Font_SetDefaultSpace applies it to the live font.
            const int same = (FontSystem.DefaultName[0] == 0 || WideStringCompare(FontSystem.DefaultName, font->Name) == 0) &&
                             (uint32_t)type == font->FontType && size == font->BaseInfo.Size &&
                             thickness == font->BaseInfo.Thickness && !FontSystem.CharsetChanged &&
                             (!(type & QV_FONTTYPE_EDGE_BIT) || edge == font->EdgeSize) &&
                             (FontSystem.DefaultItalic ? 1 : 0) == font->BaseInfo.Italic;
            if (same) return 0;
        }
        if (FontSystem.DefaultHandle > 0) Handle_Delete(FontSystem.DefaultHandle);
        FontSystem.DefaultHandle = -1;
    }

    WaitStep();
    int handle = Handle_Create(QV_HANDLETYPE_FONT, 0, -1);
    if (handle >= 0 && Font_SetupHandle(&kZeroParam, handle, FontSystem.DefaultName, size, thickness, type,
                                        FontSystem.DefaultCharset, edge, FontSystem.DefaultItalic, 0) < 0) {
        Handle_Delete(handle);
        handle = -1;
    }
    FontSystem.DefaultHandle = handle;
    // Cleared once the comparison above has used it; left set, it would make every later call
    // rebuild a regular default font.
    FontSystem.CharsetChanged = 0;
    if (handle >= 0) {
        FontSystem.FallbackInUse = 0;
        Font_SetSpace(FontSystem.DefaultSpacing, handle);
        // Applied only when a default was given, because Font_SetLineSpace also marks the font as
        // having its own line spacing.
        if (FontSystem.DefaultLineSpaceSet) Font_SetLineSpace(FontSystem.DefaultLineSpace, handle);
        RegisterDefaultReset();
        return 0;
    }
    const int result = Font_CreateFallbackDefault();
    // Harmless after a failed fallback too, since a handle of 0 or below is not registered.
    RegisterDefaultReset();
    return result;
}

int Font_SetDefaultParams(const wchar_t *name, int size, int thickness, int fontType, int charset, int edgeSize,
                          int italic)
{
    if (fontType < 0) fontType = 0;
    CopyName(FontSystem.DefaultName, name);
    // An edge size above 1 turns the edge on even for a plain type: type 0 with edge 2 becomes an
    // edged type, while type 0 with edge 1 or -1 stays plain.
    FontSystem.DefaultType = fontType | (edgeSize > 1 ? (int)QV_FONTTYPE_EDGE_BIT : 0);
    FontSystem.DefaultSize = size < 0 ? 16 : size;
    FontSystem.DefaultThickness = thickness < 0 ? 6 : thickness;
    FontSystem.DefaultEdgeSize = edgeSize < 0 ? 1 : edgeSize;
    FontSystem.DefaultItalic = italic;
    // Has to be compared before the new value is stored. A flag is used because the record holds
    // the charset after replacement, so a request of -1 could not be recognised from it.
    if (charset != FontSystem.DefaultCharset) FontSystem.CharsetChanged = 1;
    FontSystem.DefaultCharset = charset;
    if (FontSystem.Started) {
        Font_CreateDefault();
    } else {
        // These marks keep Font_Initialize from overwriting the values just stored with its own
        // defaults.
        FontSystem.NameSetBeforeStart = FontSystem.TypeSetBeforeStart = FontSystem.SizeSetBeforeStart = 1;
        FontSystem.ThicknessSetBeforeStart = FontSystem.CharsetSetBeforeStart = 1;
        FontSystem.EdgeSetBeforeStart = FontSystem.ItalicSetBeforeStart = 1;
    }
    return 0;
}

int Font_SetDefaultSpace(int spacing)
{
    if (FontSystem.Started) {
        // The font is brought up to date first and then given the spacing directly, because a
        // default font that already matches is returned without its spacing being touched.
        Font_CreateDefault();
        FontSystem.DefaultSpacing = spacing;
        Font_SetSpace(spacing, FontSystem.DefaultHandle);
    } else {
        FontSystem.DefaultSpacing = spacing;
        FontSystem.SpacingSetBeforeStart = 1;
    }
    return 0;
}

void Font_GetDefaultCreateParam(FONT_CREATE_PARAM *param) { *param = kZeroParam; }

// ---- Per-font settings ----

int Font_GetSize(int handle)
{
    const FONT_RECORD *font = Font_ResolveRecord(handle);
    return font ? font->BaseInfo.Size : -1;
}

int Font_GetSpace(int handle)
{
    const FONT_RECORD *font = Font_ResolveRecord(handle);
    return font ? font->Spacing : -1;
}

int Font_SetSpace(int spacing, int handle)
{
    FONT_RECORD *font = Font_ResolveRecord(handle);
    if (!font) return -1;
    font->Spacing = spacing;
    return 0;
}

int Font_SetLineSpace(int lineSpace, int handle)
{
    FONT_RECORD *font = Font_ResolveRecord(handle);
    if (!font) return -1;
    font->LineSpace = lineSpace;
    // Records that the value was chosen, so that a restore can tell a line spacing of 0 set by a
    // caller from one that was not set.
    font->LineSpaceSet = 1;
    return 0;
}

int Font_SetCharCode(int charCode, int handle)
{
    FONT_RECORD *font = Font_ResolveRecord(handle);
    if (!font) return -1;
    font->CharCode = charCode;
    return 0;
}

int Font_GetCharCode(int handle)
{
    const FONT_RECORD *font = Font_GetRecord(handle);
    if (!font) return -1;
    // The code set for this font comes first, then the code page of its charset, then the
    // library's current code. With charset 1 and no code of its own, the answer is 932.
    if (font->CharCode != -1) return font->CharCode;
    if (font->BaseInfo.CodePage != 0xFFFF) return font->BaseInfo.CodePage;
    return Char_CurrentNarrowCode();
}

// Null output pointers are skipped. No size comes with name, so its buffer needs room for
// QV_FONT_NAME_UNITS characters.
int Font_GetInfo(wchar_t *name, int *size, int *thickness, int handle, int *fontType, int *charset, int *edgeSize,
                 int *italic)
{
    const FONT_RECORD *font = Font_ResolveRecord(handle);
    if (!font) return -1;
    if (name) WideStringCopy(name, font->Name);
    if (size) *size = font->BaseInfo.Size;
    if (thickness) *thickness = font->BaseInfo.Thickness;
    if (fontType) *fontType = (int)font->FontType;
    if (charset) *charset = font->BaseInfo.Charset;
    if (edgeSize) *edgeSize = font->EdgeSize;
    if (italic) *italic = font->BaseInfo.Italic;
    return 0;
}

int Font_SetDeleteFlagPointer(int handle, int *flag)
{
    FONT_RECORD *font = Font_ResolveRecord(handle);
    if (!font) return -1;
    font->DeleteFlag = flag;
    if (flag) *flag = 0;
    return 0;
}

// ---- Start-up, shutdown and re-creation ----

int Font_Initialize()
{
    if (FontSystem.Started) return -1;
    // The type must be registered before Font_InitializeHandles makes the first font; if
    // registration fails, Started stays 0 and the start can be tried again.
    if (Handle_RegisterType(QV_HANDLETYPE_FONT, (int)sizeof(FONT_RECORD), QV_FONT_MAX, Font_InitHandleRecord,
                            Font_DeleteHandleRecord, L"Font") < 0)
        return -1;
    FontSystem.Started = 1;

    const wchar_t ideographicSpace[2] = {0x3000, 0};
    wchar_t converted[4] = {};
    // Converts the ideographic space from UTF-16 (code page 1200) to the library's wide code; the
    // first unit of the result becomes the blank character.
    Char_TranscodeString(ideographicSpace, -1, 1200, converted, (int)sizeof(converted), Char_CurrentWideCode());
    FontSystem.BlankCode = converted[0];

    if (!FontSystem.NameSetBeforeStart) FontSystem.DefaultName[0] = 0;
    if (!FontSystem.TypeSetBeforeStart) FontSystem.DefaultType = 0;
    if (!FontSystem.SizeSetBeforeStart) FontSystem.DefaultSize = 16;
    if (!FontSystem.ThicknessSetBeforeStart) FontSystem.DefaultThickness = 6;
    if (!FontSystem.CharsetSetBeforeStart) {
        FontSystem.DefaultCharset = Char_GetCharset();
        FontSystem.CharsetChanged = 1;
    }
    if (!FontSystem.EdgeSetBeforeStart) FontSystem.DefaultEdgeSize = 1;
    if (!FontSystem.ItalicSetBeforeStart) FontSystem.DefaultItalic = 0;
    if (!FontSystem.SpacingSetBeforeStart) FontSystem.DefaultSpacing = 0;
    FontSystem.DefaultLineSpaceSet = 0;
    // The marks hold for one start: after a shutdown, settings not given again fall back to the
    // defaults above.
    FontSystem.NameSetBeforeStart = FontSystem.TypeSetBeforeStart = FontSystem.SizeSetBeforeStart = 0;
    FontSystem.ThicknessSetBeforeStart = FontSystem.CharsetSetBeforeStart = FontSystem.EdgeSetBeforeStart = 0;
    FontSystem.ItalicSetBeforeStart = FontSystem.SpacingSetBeforeStart = 0;

    Font_BuildTables();
    Font_InitializeHandles(0);
    return 0;
}

// Deletes every font and, unless keepDeleted is set, makes a new default font. Font_Terminate
// passes 1 to be left with none.
int Font_InitializeHandles(int keepDeleted)
{
    Log_WriteUTF16(L"フォントの初期化を行います\n");
    Log_Indent();
    wchar_t name[QV_FONT_NAME_UNITS];
    CopyName(name, FontSystem.DefaultName);
    int size = FontSystem.DefaultSize, thickness = FontSystem.DefaultThickness, type = FontSystem.DefaultType;
    int charset = FontSystem.DefaultCharset, edge = FontSystem.DefaultEdgeSize, italic = FontSystem.DefaultItalic;
    if (FontSystem.DefaultHandle > 0) {
        // The live default font's own values take precedence over the stored settings. They are
        // copied to locals because the deletion below frees the record.
        if (const FONT_RECORD *font = Font_GetRecord(FontSystem.DefaultHandle)) {
            CopyName(name, font->Name);
            size = font->BaseInfo.Size;
            thickness = font->BaseInfo.Thickness;
            type = (int)font->FontType;
            charset = font->BaseInfo.Charset;
            edge = font->EdgeSize;
            italic = font->BaseInfo.Italic;
        }
    }
    Handle_DeleteAll(QV_HANDLETYPE_FONT, nullptr);
    FontSystem.DefaultHandle = 0;
    if (!keepDeleted) {
        // If this fails the variable holds -1, and the next use of QV_DEFAULT_FONT tries again
        // through Font_CreateDefault.
        FontSystem.DefaultHandle =
            Font_CreateHandle(&kZeroParam, name, size, thickness, type, charset, edge, italic, -1, 0);
        FontSystem.CharsetChanged = 0;
        RegisterDefaultReset();
    }
    Log_Unindent();
    Log_WriteUTF16(L"フォントの初期化は正常に終了しました\n");
    return 0;
}

int Font_ReinitializeAll() { return Font_InitializeHandles(0); }

int Font_Terminate()
{
    if (!FontSystem.Started) return -1;
    // The fonts go first, while the type and its delete function are still registered.
    Font_InitializeHandles(1);
    Handle_UnregisterType(QV_HANDLETYPE_FONT);
    Font_ReleaseFallback();
    FontSystem.FallbackInUse = 0;
    FontSystem.DefaultHandle = 0;
    FontSystem.Started = 0;
    return 0;
}

// Deletes each finished font and makes it again under the same handle value, so that handles held
// by the program stay usable.
int Font_RestoreAllHandles()
{
    HANDLE_MANAGE &manage = HandleManageTable[QV_HANDLETYPE_FONT];
    if (!manage.Registered) return -1;
    for (int index = manage.LowestIndex; index <= manage.HighestIndex; ++index) {
        if (!manage.Slots || !manage.Slots[index]) continue;
        FONT_RECORD *font = reinterpret_cast<FONT_RECORD *>(manage.Slots[index]);
        const int handle = font->Info.Handle;
        // A font still being made (a restore function may queue one) has no name or size until its
        // job sets them; the job makes it on the device as it is now.
        if (Handle_IsAsyncLoading(handle) != 0) continue;
        // The deletion resets the default-font variable; the font made again under the same value is
        // the default font still, or every restore would leave one more font behind.
        const bool isDefault = handle == FontSystem.DefaultHandle;
        // Everything needed for the new font is read now, because Handle_Delete frees the record.
        const int edge = font->EdgeSize, spacing = font->Spacing, lineSpace = font->LineSpace;
        const int lineSpaceSet = font->LineSpaceSet, charCode = font->CharCode;
        if (font->FromImage) {
            const int imageSize = font->ImageSize;
            // The image block dies with the old font, so the new one is built from a temporary
            // copy. If there is no memory for it, the old font is left in place.
            void *copy = QV_ALLOC((size_t)imageSize);
            if (!copy) {
                Log_WriteUTF16(L"フォントファイルイメージを一時的に保存するメモリの確保に失敗しました\n");
                continue;
            }
            CopyMemory(copy, font->ImageBlock, (size_t)imageSize);
            Handle_Delete(handle);
            WaitStep();
            // Setup runs only when the old handle value was really obtained again; if setup then
            // fails, the handle is deleted rather than left without a font.
            if (Handle_Create(QV_HANDLETYPE_FONT, 0, handle) == handle &&
                Font_SetupFromImage(&kZeroParam, handle, copy, imageSize, edge, 0) < 0)
                Handle_Delete(handle);
            QV_FREE(copy);
        } else {
            wchar_t name[QV_FONT_NAME_UNITS];
            CopyName(name, font->Name);
            const int size = font->BaseInfo.Size, thickness = font->BaseInfo.Thickness, type = (int)font->FontType;
            const int charset = font->BaseInfo.Charset, italic = font->BaseInfo.Italic;
            Handle_Delete(handle);
            WaitStep();
            if (Handle_Create(QV_HANDLETYPE_FONT, 0, handle) == handle &&
                Font_SetupHandle(&kZeroParam, handle, name, size, thickness, type, charset, edge, italic, 0) < 0)
                Handle_Delete(handle);
        }
        if (isDefault && Font_GetRecord(handle)) {
            FontSystem.DefaultHandle = handle;
            RegisterDefaultReset();
            if (FontSystem.FallbackInUse) Font_AttachFallbackCharImages(handle);
        }
        // These come after the setup because it resets them. If the font could not be made again,
        // the calls find no record and change nothing.
        Font_SetSpace(spacing, handle);
        if (lineSpaceSet) Font_SetLineSpace(lineSpace, handle);
        Font_SetCharCode(charCode, handle);
    }
    return 0;
}

void Font_NoteDefault(FONT_DEFAULT_NOTE *note)
{
    note->Noted = 0;
    const FONT_RECORD *font = FontSystem.DefaultHandle > 0 ? Font_GetRecord(FontSystem.DefaultHandle) : nullptr;
    // Nothing is noted while the fallback stands in, so Font_RestoreDefault will not replace the
    // stored settings with the fallback's.
    if (!font || FontSystem.FallbackInUse) return;
    CopyName(note->Name, font->Name);
    note->Size = font->BaseInfo.Size;
    note->Thickness = font->BaseInfo.Thickness;
    note->FontType = (int)font->FontType;
    note->Charset = font->BaseInfo.Charset;
    note->EdgeSize = font->EdgeSize;
    note->Italic = font->BaseInfo.Italic;
    note->Spacing = font->Spacing;
    note->Noted = 1;
}

void Font_RestoreDefault(const FONT_DEFAULT_NOTE *note)
{
    if (!note->Noted) return;
    // Works before start-up as well: the values are then kept with their marks until
    // Font_Initialize uses them.
    Font_SetDefaultParams(note->Name, note->Size, note->Thickness, note->FontType, note->Charset, note->EdgeSize,
                          note->Italic);
    // Comes second because the call above may rebuild the default font with the previous default
    // spacing.
    Font_SetDefaultSpace(note->Spacing);
}
