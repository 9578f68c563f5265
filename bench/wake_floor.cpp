// What waking up 50 times a second costs on this machine, without the
// station: the floors that bench/measure-cpu.sh puts beside the station's
// numbers. Each mode does only what its name says, every 20 ms, for ever:
//
//   poll     a bare poll() with a 20 ms time-out
//   qt       a shown Qt window of Image1's size whose loop waits on a 20 ms
//            precise timer, as the station's loop does
//   qt-sdl   the same, and at each timer SDL is pumped and one virtual game
//            controller is read, as the station reads a pad at each poll
#include <poll.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <SDL.h>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "poll") == 0) {
        for (;;) ::poll(nullptr, 0, 20);
    }
    if (std::strcmp(mode, "qt") != 0 && std::strcmp(mode, "qt-sdl") != 0) {
        std::fprintf(stderr, "usage: wake_floor poll|qt|qt-sdl\n");
        return 2;
    }
    QApplication app(argc, argv);
    QWidget window;
    window.resize(617, 409);
    window.show();
    SDL_GameController* pad = nullptr;
    if (std::strcmp(mode, "qt-sdl") == 0) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
            std::fprintf(stderr, "wake_floor: %s\n", SDL_GetError());
            return 1;
        }
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
        pad = index < 0 ? nullptr : SDL_GameControllerOpen(index);
        if (!pad) {
            std::fprintf(stderr, "wake_floor: %s\n", SDL_GetError());
            return 1;
        }
    }
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    volatile int sink = 0;  // the reads are kept
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!pad) return;
        SDL_PumpEvents();
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
            sink = sink + SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b));
        }
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
            sink = sink + SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(a));
        }
    });
    timer.start(20);
    return app.exec();
}
