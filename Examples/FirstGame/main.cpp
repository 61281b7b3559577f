// A first program on Quvel: a window, a picture moved by the arrow keys, a line of text, a sound on
// Space or a click, F for full screen and back, a frame every 1/60 s, and an end by Escape or the
// window's close button.
//   first-game [frames]    with a number, it ends by itself after that many frames
#include <Quvel.h>

#include <stdlib.h>
#include <wchar.h>

int main(int argc, char **argv)
{
    const int frameLimit = argc > 1 ? atoi(argv[1]) : 0;

    ChangeWindowMode(1);  // a 640 x 480 window; without this call the game starts full screen
    SetWindowTitle(L"First game");
    if (Quvel_Initialize() != 0) return 1;  // Log.txt says why
    SelectDrawScreen(QV_SCREEN_BACK);        // draw each frame whole, then PresentScreen shows it

    // Files are looked up from the working folder.
    int sprite = LoadGraph(L"sprite.png");
    const int hit = LoadSoundHandle(L"hit.wav", 2);
    if (sprite < 0 || hit < 0) {
        Quvel_Terminate();
        return 1;
    }
    const unsigned int white = PackScreenColor(255, 255, 255);
    int x = 304, y = 224, spaceWasDown = 0, windowed = 1, fWasDown = 0;
    const int start = GetMillisecondCount();

    for (int frame = 0; frameLimit == 0 || frame < frameLimit; ++frame) {
        const int frameStart = GetMillisecondCount();
        if (PumpMessages() != 0) break;  // the window was closed
        if (IsKeyDown(QV_KEY_ESCAPE)) break;
        if (IsKeyDown(QV_KEY_LEFT)) x -= 4;
        if (IsKeyDown(QV_KEY_RIGHT)) x += 4;
        if (IsKeyDown(QV_KEY_UP)) y -= 4;
        if (IsKeyDown(QV_KEY_DOWN)) y += 4;
        const int spaceDown = IsKeyDown(QV_KEY_SPACE);
        int button, mouseX, mouseY;
        const int clicked = GetMouseClick(&button, &mouseX, &mouseY);
        if ((spaceDown && !spaceWasDown) || clicked) PlaySoundHandle(hit, QV_PLAYTYPE_BACKGROUND, 1);
        spaceWasDown = spaceDown;
        // A switch of window mode restarts graphics: every graph and font made before it is gone and
        // the draw screen is the front screen again, so the game makes them again.
        const int fDown = IsKeyDown(QV_KEY_F);
        if (fDown && !fWasDown && ChangeWindowMode(!windowed) == 0) {
            windowed = !windowed;
            SelectDrawScreen(QV_SCREEN_BACK);
            sprite = LoadGraph(L"sprite.png");
            if (sprite < 0) break;
        }
        fWasDown = fDown;

        FillDrawScreenBackground(0);  // black
        DrawGraphAt(x, y, sprite, 1);  // 1: its transparent pixels stay out
        wchar_t text[80];
        swprintf(text, 80, L"%d s   arrows move, Space sounds, F full screen, Esc ends",
                 (GetMillisecondCount() - start) / 1000);
        DrawStringWithFont(8, 8, text, white, QV_DEFAULT_FONT, 0, 0);
        PresentScreen();

        const int spent = GetMillisecondCount() - frameStart;
        if (spent < 16) WaitForMilliseconds(16 - spent);
    }

    DeleteSoundHandle(hit);
    if (sprite >= 0) DeleteGraphHandle(sprite);
    Quvel_Terminate();
    return 0;
}
