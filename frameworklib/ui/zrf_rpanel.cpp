#include "frameworklib/ui/zrf_rpanel.h"

#include <turbojpeg.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "frameworklib/ui/zrf_panel.h"

namespace rpanel {

namespace {

void PutI16(uint8_t* at, int16_t value) {
    const auto bits = uint16_t(value);
    at[0] = uint8_t(bits);
    at[1] = uint8_t(bits >> 8);
}

int16_t GetI16(const uint8_t* at) {
    return int16_t(uint16_t(at[0] | (at[1] << 8)));
}

}  // namespace

Record ScreenRecord(int16_t width, int16_t height) {
    Record r{};
    r[0] = kScreenKind;
    PutI16(&r[8], width);
    PutI16(&r[10], height);
    return r;
}

Record FrameRecord(uint32_t length, int16_t x, int16_t y, int16_t width, int16_t height) {
    Record r{};
    r[0] = kFrameKind;
    r[1] = uint8_t(length);
    r[2] = uint8_t(length >> 8);
    r[3] = uint8_t(length >> 16);
    PutI16(&r[4], x);
    PutI16(&r[6], y);
    PutI16(&r[8], width);
    PutI16(&r[10], height);
    return r;
}

std::optional<Event> ParseEvent(std::span<const uint8_t, kEventSize> bytes) {
    const auto message = uint16_t(GetI16(&bytes[0]));
    if (message != kPress && message != kRelease) return std::nullopt;
    return Event{message, GetI16(&bytes[4]), GetI16(&bytes[6])};
}

void ReadEvents(const Receive& receive, int width, int height,
                const std::function<void(const Event&)>& post) {
    const auto inside = [](int16_t value, int size) {
        return static_cast<int16_t>(std::clamp<int>(value, 0, std::clamp(size - 1, 0, INT16_MAX)));
    };
    std::array<uint8_t, kEventSize> record{};
    for (;;) {
        const int received = receive(record.data(), uint32_t(record.size()));
        if (received == 0) continue;
        if (received != int(record.size())) return;
        if (auto event = ParseEvent(record)) {
            event->x = inside(event->x, width);
            event->y = inside(event->y, height);
            post(*event);
        }
    }
}

}  // namespace rpanel

// What the listener and its viewer connections share.
struct ZRFrpanel::Shared {
    Shared(int w, int h)
        : width(std::max(w, 1)),
          height(std::max(h, 1)),
          compressor(tjInitCompress()),
          // The worst case of the encoder: it never writes past it with a fixed buffer.
          image(std::max<size_t>(size_t(width) * size_t(height) * 4, tjBufSize(width, height, TJSAMP_444))) {}
    ~Shared() {
        if (compressor) tjDestroy(compressor);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    const int width, height;
    tjhandle compressor;
    std::vector<uint8_t> image;
    std::mutex lock;                 // the viewer lock: guards `viewer` and every frame send
    ZRFrpanel* viewer = nullptr;     // the connection that receives frames
    uint64_t sent = 0, skipped = 0;  // under `lock`
};

ZRFrpanel::ZRFrpanel(int width, int height) : shared_(std::make_shared<Shared>(width, height)) {}

ZRFrpanel::ZRFrpanel(const ZRFrpanel& listener)
    : ZRFsocket(listener), RemoteFrameSink(), shared_(listener.shared_) {}

ZRFrpanel::~ZRFrpanel() {
    StopListening();
}

std::unique_ptr<ZRFclonable> ZRFrpanel::Clone() const {
    return std::make_unique<ZRFrpanel>(*this);
}

std::mutex& ZRFrpanel::Lock() {
    return shared_->lock;
}

bool ZRFrpanel::ViewerConnected() {
    return shared_->viewer != nullptr;
}

uint64_t ZRFrpanel::FramesSent() const {
    std::lock_guard lock(shared_->lock);
    return shared_->sent;
}

uint64_t ZRFrpanel::FramesSkipped() const {
    std::lock_guard lock(shared_->lock);
    return shared_->skipped;
}

void ZRFrpanel::OnConnection() {
    SetSendTimeout(kSendTimeout);
    Log("connected");
    const int sendBuffer = kSendBuffer;
    setsockopt(sock.load(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    const rpanel::Record screen = rpanel::ScreenRecord(int16_t(shared_->width), int16_t(shared_->height));
    if (Send(screen.data(), uint32_t(screen.size())) == int(screen.size())) {
        {
            std::lock_guard lock(shared_->lock);
            shared_->viewer = this;
        }
        // The top window paints its whole picture on the UI thread, which sends it as the first frame.
        ZRFpanel::RequestTopRepaint();
        rpanel::ReadEvents([this](void* buffer, uint32_t length) { return Receive(buffer, length, true); },
                           shared_->width, shared_->height,
                           [](const rpanel::Event& event) {
                               ZRFpanel::PostRemoteInputToTop(event.message, event.x, event.y);
                           });
    }
    Log("EVENT read failed");
    {
        std::lock_guard lock(shared_->lock);
        if (shared_->viewer == this) shared_->viewer = nullptr;
    }
    Log("connection closed");
}

unsigned long ZRFrpanel::Compress(const os::Surface& work, const os::Rect& rect, const uint8_t*& image) {
    Shared& s = *shared_;
    if (!s.compressor) return 0;
    // Straight from the work bitmap, which only the calling thread (the one that paints it) touches
    // meanwhile: a copy of its bits first would only cost time.
    const size_t pitch = size_t(work.width()) * 4;
    unsigned char* out = s.image.data();
    unsigned long length = s.image.size();
    const auto* source = reinterpret_cast<const unsigned char*>(work.row(rect.y) + rect.x);
    if (tjCompress2(s.compressor, source, rect.w, int(pitch), rect.h, TJPF_BGRX, &out, &length, TJSAMP_444,
                    kQuality, TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0)
        return 0;
    image = out;
    return length;
}

void ZRFrpanel::SendFrame(const os::Surface& work, const os::Rect& rect) {
    Shared& s = *shared_;
    ZRFrpanel* viewer = s.viewer;
    if (!viewer) return;
    // Clipped to the screen and to the bitmap; a rectangle outside them sends nothing.
    const os::Rect area = rect.intersect({0, 0, s.width, s.height}).intersect(work.bounds());
    if (area.empty()) return;
    const uint8_t* image = nullptr;
    const unsigned long length = Compress(work, area, image);
    if (length == 0 || length > rpanel::kMaxImageLength || !image) {
        // Nothing garbled goes out: the viewer keeps its picture until the next update.
        ++s.skipped;
        Log("JPEG compression failed, frame skipped");
        return;
    }
    const rpanel::Record header = rpanel::FrameRecord(uint32_t(length), int16_t(area.x), int16_t(area.y),
                                                      int16_t(area.w), int16_t(area.h));
    // Record and image in one send: one system call per frame while the socket takes them.
    if (viewer->Send(header, {image, length}) != int(header.size() + length)) {
        Deactivate(*viewer);
        return;
    }
    ++s.sent;
}

void ZRFrpanel::Deactivate(ZRFrpanel& viewer) {
    shared_->viewer = nullptr;
    // The viewer's thread sees its receive fail and ends the connection; the socket closes there.
    viewer.Shutdown();
    Log("Disconnected");
    Log("write failed, panel deactivated");
}
