// The Windows movie players for files that the Theora decoder cannot read. Files in the QvMovieWin
// folder; the entry points are declared with the movie front end in QvMovie.h.
#pragma once

#include "../QvMovie.h"
