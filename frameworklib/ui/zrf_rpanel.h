#pragma once
// The remote panel: one viewer on the network watches and operates the touch screen. A connected
// viewer gets the screen record, then a JPEG frame of every screen update of the topmost framework
// window; it sends pointer presses and releases back, which are posted to that window as if they
// came from the mouse. Viewers are served one at a time on the listening socket's accept thread.
//
// Wire format (little-endian, no other framing):
//   screen record, 12 bytes:  0x01, 3 zero bytes, x = 0, y = 0, width, height (i16 each)
//   frame record, 12 bytes:   0x32, JPEG length (u24), x, y, width, height (i16 each), then the JPEG
//   event record, 8 bytes:    window message (i16: 0x201 press, 0x202 release), unused (2), x, y (i16)
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "frameworklib/net/zrf_socket.h"
#include "frameworklib/ui/zrf_wnd.h"

namespace rpanel {

inline constexpr size_t kRecordSize = 12;
inline constexpr size_t kEventSize = 8;
inline constexpr uint8_t kScreenKind = 0x01;
inline constexpr uint8_t kFrameKind = 0x32;
inline constexpr uint16_t kPress = 0x201;
inline constexpr uint16_t kRelease = 0x202;
inline constexpr uint32_t kMaxImageLength = 0xFFFFFF;

using Record = std::array<uint8_t, kRecordSize>;
Record ScreenRecord(int16_t width, int16_t height);
Record FrameRecord(uint32_t length, int16_t x, int16_t y, int16_t width, int16_t height);

struct Event {
    uint16_t message = 0;
    int16_t x = 0;
    int16_t y = 0;
};
// The event of an 8-byte record; nullopt for a message other than a press or a release.
std::optional<Event> ParseEvent(std::span<const uint8_t, kEventSize> bytes);

// A viewer connection's receive: as ZRFsocket::Receive with waitAll, 0 on the receive time-out.
using Receive = std::function<int(void* buffer, uint32_t length)>;
// Reads a viewer's event records until its connection fails or ends, and hands every press and release
// to `post` with its point moved inside the screen of width × height pixels.
void ReadEvents(const Receive& receive, int width, int height, const std::function<void(const Event&)>& post);

}  // namespace rpanel

class ZRFrpanel : public ZRFsocket, public RemoteFrameSink {
  public:
    static constexpr uint16_t kBasePort = 9200;
    static constexpr uint32_t kSendTimeout = 50;  // milliseconds
    static constexpr int kSendBuffer = 512;
    static constexpr int kQuality = 90;

    // The listening object of a panel of width × height pixels: the image buffer and the compressor.
    ZRFrpanel(int width, int height);
    // A viewer connection: shares the listener's image buffer, compressor and size.
    ZRFrpanel(const ZRFrpanel& listener);
    ~ZRFrpanel() override;

    std::unique_ptr<ZRFclonable> Clone() const override;
    void OnConnection() override;

    // RemoteFrameSink: the viewer lock, whether a viewer is active, and one rectangle of a work
    // bitmap to the active viewer (called with the lock held).
    std::mutex& Lock() override;
    bool ViewerConnected() override;
    void SendFrame(const os::Surface& work, const os::Rect& rect) override;

    // Frames sent and frames skipped because the compression failed (for the log and tests).
    uint64_t FramesSent() const;
    uint64_t FramesSkipped() const;

  protected:
    // Compresses the rectangle (inside the screen and the bitmap) into the image buffer and points
    // `image` at it; the JPEG's length, 0 when the compression failed.
    virtual unsigned long Compress(const os::Surface& work, const os::Rect& rect, const uint8_t*& image);

  private:
    struct Shared;
    void Deactivate(ZRFrpanel& viewer);

    std::shared_ptr<Shared> shared_;
};
