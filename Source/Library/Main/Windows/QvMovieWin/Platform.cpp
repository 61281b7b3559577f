// The platform side of the movie module: start-up and shutdown, the choice of player for a file the
// Theora decoder does not play (Media Foundation first, DirectShow second), the operations that go
// to the player a movie holds, and the temporary copy both players make of files they cannot open.
#include "../QvMovieWin.h"

#include "../../QvGraphics.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"
#include "../QvFileWin.h"
#include "../QvGraphicsD3D11.h"
#include "../QvSoundConvertWin.h"
#include "../QvWinAPI.h"

namespace {

constexpr int64_t kCopyBlock = 1048576;

} // namespace

int Movie_InitializePlatform()
{
    D3D11Neighbours.MovieSetSurfaceLost = Movie_SetSurfaceLost;
    return 0;
}

int Movie_TerminatePlatform()
{
    // Media Foundation stays up for the sound streams that it decodes: the library's end shuts it down.
    D3D11Neighbours.MovieSetSurfaceLost = nullptr;
    return 0;
}

int Movie_WantsYUVGraphs() { return GraphicsState.Hardware ? 1 : 0; }

void Movie_HandCopyToTimedCall(MOVIE_RECORD *movie, TIMED_CALL *call)
{
    if (movie->TempFileMade != 1) return;
    call->DeletePathAtEnd = 1;
    movie->TempFileMade = 0;
}

int Movie_OpenPlatform(MOVIE_RECORD *movie, const MOVIE_OPEN_PARAM *, const wchar_t *fileName, int *width, int *height,
                       int, int noSound, void *asyncContext)
{
    if (!movie->Platform) {
        movie->Platform = QV_ALLOC_ZERO(sizeof(MOVIE_PLATFORM));
        if (!movie->Platform) return -1;
    }
    movie->TempFileMade = 0;
    const int opened = Movie_MF_Open(movie, fileName, width, height, noSound, asyncContext);
    if (opened == 0) return 0;
    if (opened == MOVIE_MF_NO_ANSWER) return -1;
    movie->TempFileMade = 0;
    return Movie_DShow_Open(movie, fileName, width, height, asyncContext) < 0 ? -1 : 0;
}

int Movie_UpdatePlatform(MOVIE_RECORD *movie, int)
{
    MOVIE_PLATFORM *platform = Movie_Platform(movie);
    if (platform && platform->MFReader) return Movie_MF_Update(movie);
    if (platform && platform->DSGraph) return Movie_DShow_Update(movie);
    // A movie opened only for its size has no player: the graph keeps what it has.
    Movie_DeliverFrame(movie);
    return 0;
}

int Movie_PausePlatform(MOVIE_RECORD *movie, int)
{
    MOVIE_PLATFORM *platform = Movie_Platform(movie);
    if (!platform) return -1;
    return platform->MFReader ? Movie_MF_Pause(movie) : Movie_DShow_Pause(movie);
}

int Movie_PlayPlatform(MOVIE_RECORD *movie, int, int)
{
    MOVIE_PLATFORM *platform = Movie_Platform(movie);
    if (!platform) return 0;
    return platform->MFReader ? Movie_MF_Play(movie) : Movie_DShow_Play(movie);
}

int Movie_SeekPlatform(MOVIE_RECORD *movie, int frame)
{
    MOVIE_PLATFORM *platform = Movie_Platform(movie);
    if (!platform) return -1;
    return platform->MFReader ? Movie_MF_Seek(movie, frame) : Movie_DShow_Seek(movie, frame);
}

int Movie_ReleasePlatform(MOVIE_RECORD *movie)
{
    WinAPI_EnsureLoaded();
    MOVIE_PLATFORM *platform = Movie_Platform(movie);
    if (platform) {
        if (platform->MFSound > 0) {
            Handle_Delete(platform->MFSound);
            platform->MFSound = -1;
        }
        Movie_MF_Release(platform);
        Movie_DShow_Release(platform);
        // The frame image's pixels were the player's: the record must not free them again.
        movie->FrameImage.pixels = nullptr;
        QV_FREE(platform);
        movie->Platform = nullptr;
    }
    // Last: the sound and the players kept the copy open until now.
    if (movie->TempFileMade == 1) {
        WinAPI_DeleteFileW(movie->FilePath);
        movie->TempFileMade = 0;
    }
    return 0;
}

int Movie_CopyFileToTemp(MOVIE_RECORD *movie, uintptr_t file, const wchar_t *extension)
{
    File_Seek(file, 0, SEEK_END);
    const int64_t size = File_Tell(file);
    File_Seek(file, 0, SEEK_SET);
    uint8_t *buffer = static_cast<uint8_t *>(QV_ALLOC((size_t)kCopyBlock));
    // No temporary file (null): the path is still the movie's own, which must not be taken for a copy.
    HANDLE temp = buffer ? CreateTempFileForWrite(movie->FilePath, sizeof(movie->FilePath), extension) : nullptr;
    if (!temp || temp == INVALID_HANDLE_VALUE) {
        File_Close(file);
        if (buffer) QV_FREE(buffer);
        return -1;
    }
    movie->TempFileMade = 1;
    // A copy named with an extension leaves the system's placeholder of its unique name beside it: only
    // the copy is deleted with the movie, so the placeholder goes now.
    if (extension) {
        wchar_t placeholder[sizeof movie->FilePath / sizeof(wchar_t)];
        size_t end = 0;
        for (; movie->FilePath[end]; ++end) placeholder[end] = movie->FilePath[end];
        while (end > 0 && movie->FilePath[end - 1] != L'.') --end;
        if (end > 0) {
            placeholder[end - 1] = 0;
            WinAPI_DeleteFileW(placeholder);
        }
    }
    for (int64_t copied = 0; copied < size;) {
        const int64_t block = size - copied < kCopyBlock ? size - copied : kCopyBlock;
        const size_t got = File_Read(buffer, 1, (size_t)block, file);
        DWORD written = 0;
        if (!WinAPI.WriteFile(temp, buffer, (DWORD)got, &written, nullptr) || written < (DWORD)block) break;
        copied += block;
    }
    File_Close(file);
    WinAPI.CloseHandle(temp);
    QV_FREE(buffer);
    return 0;
}
