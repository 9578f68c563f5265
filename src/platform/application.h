// The application object and the window as the frontend shows them.
#pragma once

#include <string>

namespace station {

class Application {
public:
    virtual ~Application() = default;
    // A modal error box with a stop icon, an OK button and the title.
    virtual void ShowErrorBox(const std::string& title, const std::string& text) = 0;
    // The window becomes visible (after start-up has returned).
    virtual void ShowMainWindow() = 0;
    // The form model or the drawing surface changed: mirror it.
    virtual void FormChanged() = 0;
};

}  // namespace station
