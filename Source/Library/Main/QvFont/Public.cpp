// The public font calls of include/Quvel.h.
#include "../QvFont.h"

#include "../QvLog.h"
#include "../Windows/QvSystemWin.h"

#include "Quvel.h"

namespace {

// Runs the string core with drawing off, since the initialiser clears Draw, and returns the
// longest advance, or -1 on failure. An unresolved handle leaves the outputs untouched; a later
// failure stores zeros in width and height.
int Measure(int *width, int *height, int *lineCount, const wchar_t *text, int length, int handle, int vertical)
{
    FONT_RECORD *font = Font_ResolveRecord(handle);
    if (!font) return -1;
    int size[2] = {};
    FONT_STRING_PARAMS params;
    Font_InitStringParams(&params, font, text, length, 0, 0, vertical);
    // These must follow Font_InitStringParams, which overwrites the whole structure.
    params.SizeOut = size;
    params.LineCountOut = lineCount;
    const int result = Font_DrawStringCore(&params);
    if (width) *width = size[0];
    if (height) *height = size[1];
    return result;
}

}  // namespace

int CreateFontHandle(const wchar_t *name, int size, int thickness, int fontType, int charset, int edgeSize, int italic)
{
    if (!FontSystem.Started) return Log_ReportNotRunning(__func__);
    FONT_CREATE_PARAM param;
    // The defaults go in first, and the caller's arguments are passed on beside them.
    Font_GetDefaultCreateParam(&param);
    return Font_CreateHandle(&param, name, size, thickness, fontType, charset, edgeSize, italic, -1,
                             GetUseASyncLoadFlag());
}

int LoadFontHandleFromMemory(const void *image, int size, int edgeSize)
{
    if (!FontSystem.Started) return Log_ReportNotRunning(__func__);
    FONT_CREATE_PARAM param;
    Font_GetDefaultCreateParam(&param);
    return Font_CreateFromImage(&param, image, size, edgeSize, -1, GetUseASyncLoadFlag());
}

int DeleteFontHandle(int handle)
{
    if (!FontSystem.Started) return Log_ReportNotRunning(__func__);
    // Any negative result is replaced by what the handle report returns; every other result
    // becomes 0.
    return Font_DeleteHandle(handle) < 0 ? Handle_ReportUnusable(__func__, handle, QV_HANDLETYPE_FONT) : 0;
}

// Unlike most calls here, this one does not test FontSystem.Started, so it answers through the
// handle check alone.
int IsFontHandleValid(int handle) { return Font_IsValidHandle(handle); }

int SetDefaultFontParams(const wchar_t *name, int size, int thickness, int fontType, int charset, int edgeSize,
                         int italic)
{
    // This too is passed on without testing whether the font system has started.
    return Font_SetDefaultParams(name, size, thickness, fontType, charset, edgeSize, italic);
}

int GetFontSize(int handle)
{
    if (!FontSystem.Started) return Log_ReportNotRunning(__func__);
    return Font_GetSize(handle);
}

int SetFontSpacing(int spacing, int handle)
{
    if (!FontSystem.Started) return Log_ReportNotRunning(__func__);
    return Font_SetSpace(spacing, handle);
}

int GetFontSpacing(int handle)
{
    if (!FontSystem.Started) return Log_ReportNotRunning(__func__);
    return Font_GetSpace(handle);
}

int SetFontLineSpace(int lineSpace, int handle)
{
    if (!FontSystem.Started) return Log_ReportNotRunning(__func__);
    return Font_SetLineSpace(lineSpace, handle);
}

int DrawStringWithFont(int x, int y, const wchar_t *text, unsigned int color, int handle, unsigned int edgeColor,
                       int vertical)
{
    if (!FontSystem.Started) return Log_ReportNotRunning(__func__);
    // There is no length parameter; -1 is passed, the kind of negative length that makes the
    // string core count up to the terminator.
    return Font_DrawText(x, y, text, -1, color, handle, edgeColor, vertical);
}

int GetStringWidthWithFont(const wchar_t *text, int length, int handle, int vertical)
{
    if (!FontSystem.Started) return Log_ReportNotRunning(__func__);
    // The result is the extent along the writing direction, so for vertical text it is the length
    // of the longest column, not the width of the box.
    return Measure(nullptr, nullptr, nullptr, text, length, handle, vertical);
}

int GetStringSizeWithFont(int *width, int *height, int *lineCount, const wchar_t *text, int length, int handle,
                          int vertical)
{
    if (!FontSystem.Started) return Log_ReportNotRunning(__func__);
    // Measure returns a length on success, which is never negative because the longest advance
    // starts at zero and only grows. It is folded to 0 here, since the sizes travel through the
    // pointers.
    return Measure(width, height, lineCount, text, length, handle, vertical) < 0 ? -1 : 0;
}

int AddFontCharImage(int handle, const wchar_t *character, int graph, int x, int y, int advance)
{
    if (!FontSystem.Started) return Log_ReportNotRunning(__func__);
    return Font_AddCharImage(handle, character, graph, x, y, advance);
}
