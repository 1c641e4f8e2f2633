// Fuzzes the reading and handling of peer-sharing messages on a link that has offered and linked items,
// so that forged handles, codes, names, lengths and parameter descriptions all reach their handlers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frameworklib/net/share_wire.h"
#include "frameworklib/net/zrf_share.h"
#include "frameworklib/parms/zrf_parm.h"

namespace {

struct Items {
    ZRFvar<int> offeredVar;
    ZRFvar<double> mirrorVar;
    ZRFparm offeredParm{"", 0.0, 1.0, 10.0, static_cast<double*>(nullptr), 0, "%.1f"};
    ZRFparm mirrorParm;
    Items() {
        ZRFshare::ShareVar("Fuzz.Var", offeredVar, true);
        ZRFshare::ShareParm("Fuzz.Parm", offeredParm, true);
        ZRFshare::ShareCommand("Fuzz.Cmd", 12);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Items* items = new Items;
    // A link without a socket: its replies fail to send, everything else runs as on a real link. Its
    // requests issue the handles 1 (parameter) and 2 (variable).
    ZRFshare link;
    link.LinkParm("Peer.Parm", items->mirrorParm, true);
    link.LinkVar("Peer.Var", items->mirrorVar, true);
    link.LinkCommand("Peer.Cmd", 7, true);
    link.ResetQueue();
    link.SendRequests();
    size_t at = 0;
    const share::ReadExact read = [&](uint8_t* buffer, size_t n) {
        if (size - at < n) return false;
        std::memcpy(buffer, data + at, n);
        at += n;
        return true;
    };
    share::Message m;
    while (share::readMessage(read, m)) link.HandleMessage(m);
    if (std::strlen(link.peerName) >= sizeof link.peerName) __builtin_trap();
    link.RemoveSubscriptions();
    return 0;
}
