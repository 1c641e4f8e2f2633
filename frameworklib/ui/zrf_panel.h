#pragma once
// The main panel as far as the window base and the skins need it: the main panel pointer, the UI
// grid, the stack of open framework windows, the remote panel and the skin loading.
#include <cstdint>
#include <vector>

#include "frameworklib/ui/zrf_wnd.h"

class ZRFpanel : public ZRFwnd {
  public:
    // The last constructed panel becomes the main panel.
    explicit ZRFpanel(os::Clock& clock = os::Clock::system());
    ~ZRFpanel() override;

    static ZRFpanel* Main();

    // The open framework windows in creation order; the last is the top window.
    static void PushWindow(ZRFwnd* window);
    static void RemoveWindow(ZRFwnd* window);
    static ZRFwnd* TopWindow();
    static std::vector<ZRFwnd*> WindowStack();

    // Selects the skin (null: "Default"); with the window created, reloads the skin elements and
    // fonts.
    void LoadSkin(const char* name);
    void LoadSkinElements();
    void LoadFonts();

    int16_t gridMarginX = 0, gridMarginY = 0;
    int16_t gridCellWidth = 100, gridCellHeight = 60;
    RemoteFrameSink* remotePanel = nullptr;
};
