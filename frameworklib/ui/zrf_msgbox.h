#pragma once
// The message box: a question, an error or a picture box with a text, an optional detail line and
// up to ten buttons; the result is the index of the button pressed.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "frameworklib/ui/zrf_dialog.h"

// The lines of a message: split at "\n" and "|", and at the last space before a line would be
// wider than `width` (a word wider than the line is cut). At most `maxLines`; when text is left
// out, the last line ends with an ellipsis and still fits.
std::vector<std::wstring> MessageLines(std::wstring_view text, int width, int maxLines,
                                       const std::function<int(std::wstring_view)>& measure);

class ZRFmsgbox : public ZRFdialog {
  public:
    static constexpr int kQuestion = 0;
    static constexpr int kError = 1;
    static constexpr int kPicture = 2;
    static constexpr int kMaxLines = 6;
    static constexpr int kFirstButtonId = 10000;
    static constexpr int kMaxButtons = 10;

    // Buttons and icons are zero-terminated lists (icons may be null); (pictureX, pictureY) is where
    // a picture box draws the skin's message-box picture.
    ZRFmsgbox(int kind, std::string_view text, std::string_view detail, const char* const* buttons,
              const char* const* icons, int pictureX = 0, int pictureY = 0);
    ~ZRFmsgbox() override { StopExecutor(); }

    void OnEvent(int id, int param, bool async) override;
    // The box also closes, with `code`, on the first round of its loop on which `condition` holds.
    void CloseWhen(std::function<bool()> condition, int code);
    // The lines shown, empty until the box has built them; also read from other threads (a test's
    // operator reads what the box says while the UI thread runs it).
    std::vector<std::wstring> Lines() const;
    const std::vector<std::string>& Buttons() const { return buttons_; }
    // The box's frame, where its text and buttons lie (the whole box without a frame image).
    os::Rect ShownArea() const override { return frame_; }
    // kQuestion, kError or kPicture: the box's ground and frame.
    int Kind() const { return kind_; }
    // The message and its detail line (an error's code text), as given.
    const std::string& Text() const { return text_; }
    const std::string& Detail() const { return detail_; }

  protected:
    void Build() override;
    void OnLoopRound() override;

  private:
    struct Box {
        int x, y, w, h, cellW, cellH, rows;
    };
    Box Geometry() const;
    void DrawMessage(int imageX, int imageY);

    int kind_;
    std::string text_;
    std::string detail_;
    std::vector<std::string> buttons_;
    std::vector<std::string> icons_;
    int pictureX_, pictureY_;
    mutable std::mutex linesMutex_;
    std::vector<std::wstring> lines_;
    os::Rect frame_;
    std::function<bool()> closeWhen_;
    int closedCode_ = -1;
};
