#pragma once
// A floating window showing one registered page over the blurred screen, placed around the last
// press; a press outside it closes it.
#include "frameworklib/ui/zrf_dialog.h"

class ZRFpage;

class ZRFfloatpage : public ZRFdialog {
  public:
    static constexpr int kScreenMargin = 16;
    static constexpr uint32_t kUpdateTimer = 1;

    explicit ZRFfloatpage(ZRFpage& page);
    ~ZRFfloatpage() override { StopExecutor(); }

    void HandleMessage(os::ui::Message& message) override;
    void OnEvent(int id, int param, bool async) override;
    // The floating rectangle.
    os::Rect Area() const { return area_; }
    os::Rect ShownArea() const override { return area_; }

  protected:
    void Build() override;
    void Finish() override;

  private:
    ZRFpage& page_;
    ZRFwnd* previousWindow_ = nullptr;
    os::Rect area_;
};
