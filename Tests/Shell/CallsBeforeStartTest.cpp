// The drawing, screen, graph, font and sound calls made before the library starts, as a game might by
// mistake: each gives -1, none crashes, and the log names the call once. Calls that configure the start
// (ChangeWindowMode, SetScreenMode, SetColorKey, SetUseHardwareRendering, the graph load settings ...)
// and the ones that only answer a question (GetScreenResolution, IsGraphHandleValid, GetGraphicsApi,
// PackScreenColor ...) are meant for before the start and are not here.
#include "ShellFixture.h"

#include <cstring>
#include <functional>

namespace {

// Runs a table of library calls while nothing has been started and checks both their results and
// the log they leave. Each entry pairs a function's name with a closure that makes the call, so
// one loop can run them all and a second can look for each name in the log. The log is restarted
// first, the table is run through twice, and only then is the text read, which is how a count of
// one shows that the repeat stayed silent.
struct CallBeforeStart {
    // Serves as the label of a failed check and as the start of the expected log line, so it must
    // match the name the library logs.
    const char *name;
    std::function<int()> call;
};

// The lambda captures nothing, so the arguments may only be constants or variables with static
// storage; an ordinary local array would not compile. The cast brings the different return types
// to int, so that all can be compared with -1.
#define BEFORE_START(Name, ...) CallBeforeStart{#Name, [] { return (int)Name(__VA_ARGS__); }}

} // namespace

TEST(CallsBeforeStart, GiveMinusOneAndTheLogNamesEachCallOnce)
{
    // The test needs a process in which the library is not running, so it stops here if an earlier
    // test left it started.
    ASSERT_EQ(System.Initialized, 0);
    // Lines left by earlier tests would upset the counts below.
    RestartLog();
    static const QV_RECT rect = {0, 0, 8, 8};
    // Zeroed but real storage, so the pointers handed over are valid and a null argument is not
    // the reason for a refusal.
    static const GRAPH_QUAD_VERTEX quad[4] = {};
    static const GRAPH_QUAD_LIST list = {1, quad, 0, 0, 0};
    static const QV_VERTEX2D vertices[3] = {};
    // Four bytes are too few for a picture, a font or a sound, so a loader could also give -1 for
    // bad data. It is the log line that proves the call was turned away for the missing start.
    static const unsigned char picture[] = {'B', 'M', 0, 0};
    // Static so that the lambdas can name them without a capture. The array has room for the 4
    // handles the two sheet-splitting calls ask for; what the calls write here is not checked.
    static int handles[4], width, height, flag;
    // Comes to 67371008. A number shaped like a real handle keeps the graph calls from being
    // refused merely for an absurd value.
    const int graph = (1 << 26) | (1 << 18);  // how the first graph of a run is numbered
    // Building the table runs none of the calls; they happen only when the loop invokes the
    // closures.
    const CallBeforeStart calls[] = {
        BEFORE_START(SelectDrawScreen, QV_SCREEN_BACK),
        BEFORE_START(SetDrawClipRect, 0, 0, 8, 8),
        BEFORE_START(PresentScreen),
        BEFORE_START(PlotScreenPixel, 1, 1, 0xFFFFFFFFu),
        BEFORE_START(PlotRectangle, 0, 0, 8, 8, 0xFFFFFFFFu, 1),
        BEFORE_START(PlotFilledRectangle, 0, 0, 8, 8, 0xFFFFFFFFu),
        BEFORE_START(PlotRectangleOutline, 0, 0, 8, 8, 0xFFFFFFFFu),
        BEFORE_START(PlotCircle, 4, 4, 3, 0xFFFFFFFFu, 1, 1),
        BEFORE_START(FillDrawScreenBackground, &rect),
        BEFORE_START(ReadScreenPixel, 1, 1),
        BEFORE_START(CaptureDrawScreenToGraph, 0, 0, 8, 8, graph),
        BEFORE_START(SelectBlendMode, QV_BLENDMODE_ALPHA, 128),
        BEFORE_START(SetDrawBrightColor, 128, 128, 128),
        BEFORE_START(SetDrawSamplingMode, QV_DRAWMODE_LINEAR),
        BEFORE_START(LoadGraph, L"missing.png"),
        BEFORE_START(LoadGraphFromMemImage, picture, (int)sizeof picture),
        BEFORE_START(LoadDivGraph, L"missing.png", 4, 2, 2, 8, 8, handles),
        BEFORE_START(CreateDivGraphFromMemImage, picture, (int)sizeof picture, 4, 2, 2, 8, 8, handles, 1, 0),
        BEFORE_START(ReloadGraph, L"missing.png", graph),
        BEFORE_START(CreateBlankGraph, 8, 8, 0),
        BEFORE_START(CreateRenderTargetGraph, 8, 8, 0),
        BEFORE_START(CreateRectSubGraph, 0, 0, 4, 4, graph),
        BEFORE_START(DeleteGraphHandle, graph),
        BEFORE_START(SetGraphDeleteOnDeviceReset, graph, 1),
        BEFORE_START(DrawGraphAt, 0, 0, graph, 1),
        BEFORE_START(DrawGraphAtF, 0.0f, 0.0f, graph, 1),
        BEFORE_START(DrawGraphStretched, 0, 0, 8, 8, graph, 1),
        BEFORE_START(DrawGraphStretchedF, 0.0f, 0.0f, 8.0f, 8.0f, graph, 1),
        BEFORE_START(DrawGraphMirrored, 0, 0, graph, 1, 1, 0),
        BEFORE_START(DrawGraphMirroredF, 0.0f, 0.0f, graph, 1, 1, 0),
        BEFORE_START(DrawGraphPartAt, 0, 0, 0, 0, 4, 4, graph, 1, 0, 0),
        BEFORE_START(DrawGraphPartAtF, 0.0f, 0.0f, 0, 0, 4, 4, graph, 1, 0, 0),
        BEFORE_START(DrawGraphPartStretchedF, 0.0f, 0.0f, 8.0f, 8.0f, 0, 0, 4, 4, graph, 1),
        BEFORE_START(DrawGraphOnQuadF, 0.0f, 0.0f, 8.0f, 0.0f, 8.0f, 8.0f, 0.0f, 8.0f, graph, 1),
        BEFORE_START(DrawGraphQuadList, &list),
        BEFORE_START(DrawVertexList2D, vertices, 3, 4, QV_GRAPH_NONE, 0),
        BEFORE_START(FillGraphRect, graph, 0, 0, 4, 4, 255, 0, 0, 255),
        BEFORE_START(SetGraphDeleteNotify, graph, &flag),
        BEFORE_START(GetGraphTextureDimensions, graph, &width, &height),
        BEFORE_START(FilterGraph, graph, QV_GRAPH_FILTER_INVERT),
        BEFORE_START(FilterGraphTo, graph, graph, QV_GRAPH_FILTER_INVERT),
        BEFORE_START(FilterGraphRectTo, graph, graph, 0, 0, 4, 4, 0, 0, QV_GRAPH_FILTER_INVERT),
        BEFORE_START(CreateFontHandle, nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0),
        BEFORE_START(LoadFontHandleFromMemory, picture, (int)sizeof picture, 0),
        BEFORE_START(DeleteFontHandle, QV_DEFAULT_FONT),
        BEFORE_START(GetFontSize, QV_DEFAULT_FONT),
        BEFORE_START(SetFontSpacing, 1, QV_DEFAULT_FONT),
        BEFORE_START(GetFontSpacing, QV_DEFAULT_FONT),
        BEFORE_START(SetFontLineSpace, 20, QV_DEFAULT_FONT),
        BEFORE_START(DrawStringWithFont, 0, 0, L"Quvel", 0xFFFFFFFFu, QV_DEFAULT_FONT, 0u, 0),
        BEFORE_START(GetStringWidthWithFont, L"Quvel", -1, QV_DEFAULT_FONT, 0),
        BEFORE_START(GetStringSizeWithFont, &width, &height, nullptr, L"Quvel", -1, QV_DEFAULT_FONT, 0),
        BEFORE_START(AddFontCharImage, QV_DEFAULT_FONT, L"A", graph, 0, 0, 8),
        BEFORE_START(DrawKeyInputString, 0, 0, 0, QV_DEFAULT_FONT),
        BEFORE_START(DrawIMEInputString, 0, 0, 4, QV_DEFAULT_FONT),
        BEFORE_START(LoadSoundHandle, L"missing.wav", 1),
        BEFORE_START(LoadSoundHandleFromMemory, picture, (int)sizeof picture, 1),
        BEFORE_START(DeleteSoundHandle, 0),
        BEFORE_START(PlaySoundHandle, -1, QV_PLAYTYPE_BACKGROUND, 1),
    };
    // Twice, as a frame loop would call them: the second round adds no line.
    for (int round = 0; round < 2; ++round)
        for (const CallBeforeStart &c : calls) EXPECT_EQ(c.call(), -1) << c.name;
    // Neither the library nor its graphics part may have been started as a side effect of a
    // refused call.
    EXPECT_EQ(System.Initialized, 0);
    EXPECT_EQ(GraphicsState.Initialized, 0);

    const std::wstring log = LogText();
    for (const CallBeforeStart &c : calls) {
        // Widening the name one char at a time is enough because function names are plain ASCII.
        // The separator after the name matters too: without it, a search for DrawGraphAt would
        // also find the line of DrawGraphAtF.
        const std::wstring line =
            std::wstring(c.name, c.name + strlen(c.name)) + L" : ライブラリが初期化されていないため実行できません\n";
        EXPECT_EQ(Occurrences(log, line), 1) << c.name;
    }
    // A font or graph call that looked up its handle before checking for the start could still
    // return -1, but would log a handle complaint. These two searches catch that wrong order of
    // checks.
    EXPECT_EQ(log.find(L"フォントハンドル値が異常です"), std::wstring::npos) << "the font is not what is wrong";
    EXPECT_EQ(log.find(L"無効なハンドル"), std::wstring::npos) << "nor any handle";
}
