#pragma once
// The operator's main screens once the machine runs: the local-mode page (the operator drives the
// machine from the panel) and the remote-mode page (the printer takes jobs from the RIP). Each shows
// the mode buttons and the job's status line, is built again when the job state changes, and switches
// to the other as soon as the mode changes, whoever changed it. The buttons themselves are the main
// panel's commands.
#include <string>

#include "frameworklib/ui/zrf_page.h"
#include "pages/screens/change_watch.h"

class KfwApp;

class ModePage : public ZRFpage {
  public:
    static constexpr int ID_LOCAL = 18;
    static constexpr int ID_REMOTE = 20;
    static constexpr int ID_ABORTPRINT = 22;
    static constexpr int ID_STATUS = 88;

    // The status line's text for a job state; `unchanged` is kept where the state shows nothing new
    // (receiving before the expected line count is known).
    static std::string JobStatusText(KfwApp& app, bool remote, const std::string& unchanged);

  protected:
    // Binds the job-state watch and adds the mode buttons.
    void BeginControls();
    void AddStatusLine();
    void AddAbort();
    // The mode buttons show the page's mode.
    void ShowMode(bool remote);
    // Shows `other` when the machine's mode is not this page's, else the page anew after a job-state
    // change; true when a switch was asked for.
    bool Switched(bool remote, const char* other);
    void SetStatusLine(bool remote);

  private:
    ChangeWatch jobState_;
};

class UI_PAGE_LocalModePage : public ModePage {
  public:
    UI_PAGE_LocalModePage();
    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    void OnUpdate(bool blink) override;
};

class UI_PAGE_RemoteModePage : public ModePage {
  public:
    UI_PAGE_RemoteModePage();
    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    void OnUpdate(bool blink) override;
};

// The names the pages are registered under ("LocalModePage", "RemoteModePage").
const char* LocalModePageName();
const char* RemoteModePageName();
