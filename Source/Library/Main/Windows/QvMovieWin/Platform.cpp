// The platform side of the movie module: start-up and shutdown, and the platform player entry points
// that the front end calls for a movie that the Theora decoder does not play.
#include "../QvMovieWin.h"

#include "../QvGraphicsD3D11.h"

int Movie_InitializePlatform()
{
    D3D11Neighbours.MovieSetSurfaceLost = Movie_SetSurfaceLost;
    return 0;
}

int Movie_TerminatePlatform()
{
    D3D11Neighbours.MovieSetSurfaceLost = nullptr;
    return 0;
}

// No platform player opens movies yet: every file that the Theora decoder refuses fails here, and
// the front end logs the failure.
int Movie_OpenPlatform(MOVIE_RECORD *, const MOVIE_OPEN_PARAM *, const wchar_t *, int *, int *, int, int, void *)
{
    return -1;
}

int Movie_UpdatePlatform(MOVIE_RECORD *movie, int)
{
    if (movie->UpdateCallback) {
        movie->UpdateCallback(movie, movie->UpdateUserValue);
        movie->FrameDelivered = 1;
    }
    return 0;
}

int Movie_PausePlatform(MOVIE_RECORD *, int) { return 0; }
int Movie_PlayPlatform(MOVIE_RECORD *, int, int) { return 0; }
int Movie_ReleasePlatform(MOVIE_RECORD *) { return 0; }
