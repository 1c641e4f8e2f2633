// Remote-panel frames per second at the panel's size, sent to a viewer on loopback that reads them,
// beside the bare JPEG encoder compressing the same surface with the same settings (4:4:4, quality 90,
// the fast DCT) into a buffer it keeps. Three rounds, the order alternated (the side that goes first
// warms the caches and the encoder's tables for the other); the ratio of the frame rates ends the
// output.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/ui/zrf_rpanel.h"
#include "oslayer/bench/rounds.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/image.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;
// Seconds each side runs in a round: at the default half second, three rounds' ratios on a shared
// machine spread by a third.
constexpr double kMinSeconds = 2.0;

// The skin's page background with a band of coloured blocks, as a page with widgets looks.
const os::Surface& Screen() {
    static const os::Surface screen = [] {
        os::Surface s(kWidth, kHeight);
        if (auto background =
                os::loadImage(koa_test::SourcePath("frameworklib/data/Skins/Default/BackGround.png")))
            for (int y = 0; y < kHeight && y < background->height(); ++y)
                for (int x = 0; x < kWidth && x < background->width(); ++x)
                    s.setPixel(x, y, background->pixel(x, y));
        for (int y = 100; y < 500; ++y)
            for (int x = 50; x < 750; ++x)
                if ((x / 90 + y / 60) % 3 == 0) s.setPixel(x, y, os::argb(255, uint8_t(x), uint8_t(y), 128));
        return s;
    }();
    return screen;
}

void BareEncoder(benchmark::State& state) {
    const os::Surface& screen = Screen();
    tjhandle handle = tjInitCompress();
    std::vector<unsigned char> out(tjBufSize(kWidth, kHeight, TJSAMP_444));
    for (auto _ : state) {
        unsigned char* buffer = out.data();
        unsigned long length = out.size();
        if (tjCompress2(handle, screen.bytes(), kWidth, kWidth * 4, kHeight, TJPF_BGRX, &buffer, &length,
                        TJSAMP_444, 90, TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0)
            state.SkipWithError(tjGetErrorStr2(handle));
        benchmark::DoNotOptimize(length);
    }
    tjDestroy(handle);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareEncoder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kMinSeconds);

void RemotePanelFrames(benchmark::State& state) {
    const os::Surface& screen = Screen();
    ZRFrpanel listener(kWidth, kHeight);
    if (!listener.Listen("Rpanel", 0, false, true)) {
        state.SkipWithError("no listening socket");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread viewer([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(listener.LocalPort());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            std::vector<char> sink(1 << 16);
            while (!stop && ::recv(fd, sink.data(), sink.size(), 0) > 0) {
            }
        }
        ::close(fd);
    });
    const auto connected = [&listener] {
        std::lock_guard lock(listener.Lock());
        return listener.ViewerConnected();
    };
    for (int i = 0; i < 2000 && !connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto _ : state) {
        std::lock_guard lock(listener.Lock());
        if (!listener.ViewerConnected()) {
            state.SkipWithError("the viewer was disconnected");
            break;
        }
        listener.SendFrame(screen, {0, 0, kWidth, kHeight});
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["sent"] = double(listener.FramesSent());
    stop = true;
    listener.StopListening();
    viewer.join();
}
BENCHMARK(RemotePanelFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kMinSeconds);

bench::RoundRatios Ratios(const bench::RateReporter& r) {
    return {{"rpanel", r.Ratio("RemotePanelFrames", 1, "BareEncoder", 1, "items_per_second")}};
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunRounds("rpanel_bench", argc, argv, {"^RemotePanelFrames(/|$)", "^BareEncoder(/|$)"},
                            Ratios);
}
