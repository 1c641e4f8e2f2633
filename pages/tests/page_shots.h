#pragma once
// The pictures of every page of one printer model as the program shows them, for the review pictures
// and the layout test: the application object (texts translated, the boot's corrections of the
// parameters, the print modes' choice lists), a fake printer whose machine has started and runs, and
// each registered page in a scene of its own:
// - the pages shown by themselves, with their sub pages (menus, status bar, winder test panel);
// - the mechanical page once with each of its sections open ("MechanicalParametersTree" with the first,
//   "MechanicalParametersTree-N" with section N), the ink supply page's other tabs on the models with a
//   pressure unit ("InkSupplyParms3-Spitting", "InkSupplyParms3-Recirculation");
// - the pages of floating windows and on-screen keyboards, opened by the press that opens them in the
//   program ("WasherOptions", "X_Encoder_Keyboard", "HeadGap_Keyboard", "PMU_calibration_page" …);
// - the panel's question box ("QuestionBox").
#include <functional>
#include <memory>
#include <string>
#include <vector>

class KfwApp;
class PageProbe;
class PageParametersStore;
class ZRFwnd;

class PageShots {
  public:
    explicit PageShots(int model);
    ~PageShots();
    PageShots(const PageShots&) = delete;
    PageShots& operator=(const PageShots&) = delete;

    // The model's pictures in order, those of the named pages only when any is named (a page brings its
    // variants); a name that is no picture stays, so that taking it fails.
    std::vector<std::string> Pictures(const std::vector<std::string>& pages = {}) const;

    enum class Taken { kTaken, kNotOnThisModel, kNotShown };
    // Arranges the picture's scene, shows it and hands the window that shows it, drawn, to `taken` (on
    // this thread; a window over the panel is closed afterwards). kNotOnThisModel: the model has no way to
    // show it (no button opens it); kNotShown: no such picture, or the page did not show.
    Taken Take(const std::string& picture, const std::function<void(ZRFwnd&)>& taken);
    // The registered pages the last picture taken showed: the page, its sub pages, the page of a window.
    const std::vector<std::string>& PagesShown() const { return shown_; }
    // The last picture taken had someone logged in by its scene.
    bool LoggedIn() const { return loggedIn_; }
    // From now on the pictures are taken with nobody logged in, whatever their scenes: the controls above
    // the operator's level show as the operator sees them, greyed and with their lock. The windows and
    // the ink supply tabs opened by a press are not taken so (kNotShown): the press asks the operator for
    // a password instead.
    void AsOperator(bool on) { asOperator_ = on; }

    PageProbe& Probe() { return *probe_; }

  private:
    struct Store;
    bool TakeOnPanel(const std::string& page, const std::function<void(ZRFwnd&)>& taken);
    Taken TakeWindow(const std::string& picture, const std::function<void(ZRFwnd&)>& taken);
    void Arrange(const std::string& page);
    void NoteShownPages();

    int model_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<KfwApp> app_;
    std::unique_ptr<PageProbe> probe_;
    std::vector<std::string> shown_;
    bool loggedIn_ = false;
    bool asOperator_ = false;
};
