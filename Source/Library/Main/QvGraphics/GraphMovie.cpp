// Graphs that show movies: opening a movie into a graph of the picture's size, and the update routine
// that copies each new frame into the graph when the graph is drawn.
#include "QvGraphics.h"

#include "QvLog.h"
#include "QvMovie.h"

namespace {

// The part of a frame image the picture covers: the Theora decoder's image has the coded size, with
// the picture at the stream's offset.
BASE_IMAGE PictureOf(const MOVIE_RECORD *movie)
{
    BASE_IMAGE view = *movie->CurrentFrameImage;
    int x = 0, y = 0;
    if (movie->IsTheora) {
        x = (int)movie->Theora->TheoraInfo.offset_x;
        y = (int)movie->Theora->TheoraInfo.offset_y;
        if (x + movie->Width > view.width || y + movie->Height > view.height) x = y = 0;
    }
    view.pixels += (size_t)y * view.pitch + (size_t)x * view.format.bytesPerPixel;
    view.width = movie->Width < view.width ? movie->Width : view.width;
    view.height = movie->Height < view.height ? movie->Height : view.height;
    return view;
}

void UpdateMovieGraph(MOVIE_RECORD *movie, int graph)
{
    if (movie->FrameShown && !movie->FrameChanged) return;
    if (movie->IsTheora) movie->CurrentFrameImage = TheoraMovie_GetRGBImage(movie->Theora);
    if (!movie->CurrentFrameImage || !movie->CurrentFrameImage->pixels) return;
    BASE_IMAGE picture = PictureOf(movie);
    if (Graphics_TransferBaseImageToGraphAt(&picture, nullptr, 0, 0, graph, 0, nullptr) < 0) return;
    movie->FrameShown = 1;
    movie->FrameChanged = 0;
}

} // namespace

int Graphics_OpenMovieGraph(GRAPH_LOAD_REQUEST *request, int graph, const wchar_t *fileName, const void *memImage,
                            int size, int reserved, int movieMode, GRAPHICS_LOADER_CONTEXT context)
{
    MOVIE_OPEN_PARAM param;
    Movie_InitOpenParam(&param);
    const int movie = Movie_OpenHandle(graph, &param, fileName, memImage, size, nullptr, nullptr, movieMode, 0, context);
    if (movie < 0) {
        Log_PrintfUTF16(L"Image File Load Error : %s", fileName ? fileName : L"");
        return -1;
    }
    MOVIE_RECORD *record = reinterpret_cast<MOVIE_RECORD *>(Handle_Lookup(movie));
    BASE_IMAGE picture = PictureOf(record);
    GRAPH_CREATE_PARAMS params = request->Settings.Create;
    GRAPH_RECORD *graphRecord = nullptr;
    if (Graphics_SetupGraphFromBaseImage(&params, graph, &picture, nullptr, reserved, context) < 0 ||
        !(graphRecord = Graphics_GetGraphRecord(graph, context)) || !graphRecord->Image) {
        Handle_Delete(movie);
        return -1;
    }
    graphRecord->Image->MovieHandle = movie;
    Movie_SetUpdateCallback(movie, UpdateMovieGraph, graph);
    return 0;
}

int Graphics_UpdateMovieGraph(int graph)
{
    const GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, nullptr);
    if (!record || !record->Image || record->Image->MovieHandle < 0) return 0;
    return Movie_UpdateFrame(record->Image->MovieHandle, 0);
}
