#pragma once
// Peer variable sharing. Programs of the printer family exchange shared variables, parameters and
// commands bound to main-panel widgets over TCP port 51666 + node. A program offers items at boot
// (ShareVar, ShareParm, ShareCommand) and starts its share server (ShareServerStart); a program that
// uses a peer's items lists them on a client link (LinkVar, LinkParm, LinkCommand) and starts it
// (StartClient). Each link has a receiving thread and a sending thread with a 128-message queue.
//
// Nothing from the wire is trusted: a handle designates an object only when this side issued it on the
// same link, a command code is executed only when it was linked on that link, widget indexes are checked
// and received texts are terminated.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/net/share_wire.h"
#include "frameworklib/net/zrf_shvar.h"
#include "frameworklib/net/zrf_socket.h"
#include "oslayer/sync/waitable.h"

class ZRFparm;

// One entry of the shared-command list: a name and the index of a main-panel widget.
struct SharedCommand {
    const char* name;
    int32_t code;
};

// What a client link asks its peer for.
struct ShareItem {
    enum Kind : uint8_t { kParameter = 0, kVariable = 1, kCommand = 2 };
    Kind kind = kParameter;
    uint8_t flag = 0;  // this side wants to write the item
    std::string name;  // the item's name at the peer
    ZRFparm* parameter = nullptr;
    ZRFshvar* variable = nullptr;
    int32_t code = 0;  // a command's local code (a widget index)
};

class ZRFshare : public ZRFsocket {
  public:
    static constexpr uint16_t kBasePort = 51666;
    static constexpr uint32_t kQueueSlots = 128;
    static constexpr size_t kSlotSize = 128;  // the last byte holds the message's length
    static constexpr size_t kPeerNameSize = 40;
    static constexpr const char* kServerName = "ZRFshare";

    ZRFshare();
    // A link accepted by the server: the listening object's configuration, a fresh queue.
    ZRFshare(const ZRFshare& other);
    ~ZRFshare() override;

    std::unique_ptr<ZRFclonable> Clone() const override;
    void OnConnection() override;

    // Offering items (at boot, before the server starts).
    static void ShareVar(const char* name, ZRFshvar& variable, bool peerWritable);
    static void ShareParm(const char* name, ZRFparm& parameter, bool peerWritable);
    static void ShareCommand(const char* name, int32_t code);  // the name is kept as a pointer
    static ZRFshvar* FindVar(const char* name);
    static ZRFparm* FindParm(const char* name);
    static const SharedCommand* FindCommand(const char* name);

    // A client link's items, before StartClient.
    void LinkVar(const char* name, ZRFshvar& variable, bool flag);
    void LinkParm(const char* name, ZRFparm& parameter, bool flag);
    void LinkCommand(const char* name, int32_t code, bool flag);
    // Starts the client thread: connects to node (127.0.0.1 when local, else "2.1.1.%d" with node + 100)
    // on port 51666 + node, links the items and runs the link; with timeout 0 it reconnects after every
    // loss.
    void StartClient(const char* peerName, int32_t node, bool local, int32_t timeoutSeconds);
    // Ends the link (client thread or server with its links) and waits for its threads.
    void Stop();
    // Also ends the pauses of the link's threads.
    void Abort() override;

    // Messages to the peer of this link, queued for the send loop.
    void SendVar(const ZRFshvar& variable, uint64_t handle, bool force);
    void SendParm(ZRFparm& parameter, uint64_t handle, bool force);
    void SendCommand(int32_t code, int state);
    // Takes a queue slot and fills it under the queue lock. A full queue loses its oldest message and
    // raises 904 once until it has room again.
    void Enqueue(const uint8_t* message, size_t length);

    bool IsOperational() const { return operational.load(std::memory_order_acquire); }
    // A copy of the link's name, which the receiving thread may change.
    std::string PeerName() const;
    // An empty queue with a new signal; every connection starts with one.
    void ResetQueue();
    // Messages waiting in the queue.
    uint32_t Waiting() const;
    // The port of the share server of a node.
    static uint16_t NodePort(int32_t node) { return static_cast<uint16_t>((kBasePort + node) % 65536); }

    // Sends the client's name, one request per item and CODE_ENTER_OPERATIONAL, straight to the socket.
    void SendRequests();
    // Handles a received message (the receiving thread; also the fuzz target's entry).
    void HandleMessage(const share::Message& message);
    // Frees every subscription made on this link.
    void RemoveSubscriptions();

    // Fields.
    std::atomic<bool> running{false};
    char peerName[kPeerNameSize] = {};
    bool isServer = false;
    std::vector<ShareItem> items;
    int32_t node = 0;
    int32_t timeout = 0;
    bool local = false;
    std::atomic<bool> operational{false};

  private:
    struct Issued {
        ShareItem::Kind kind;
        void* object;
        bool requested;          // issued in a request of this side (the peer's answer may refer to it)
        bool answered = false;   // the peer's reverse link arrived
        bool described = false;  // the peer's parameter description arrived
    };

    void SendLoop();
    bool SendNextQueued();
    void ReceiveLoop();
    void EndReceiving();
    void ClientThread();
    bool ClientOnce();
    bool SendDirect(const share::Header& header, const std::vector<uint8_t>* payload);
    // Adds this link to the list; a full list (8 links) refuses it, which is logged.
    bool Subscribe(ShareSubscriberList* list, uint64_t handle, const char* what);
    void ReplyLinked(const share::Message& m, bool writable, uint8_t reverse, ShareItem::Kind kind,
                     void* object);
    uint64_t Issue(ShareItem::Kind kind, void* object, bool requested);
    Issued* Resolve(uint64_t handle, ShareItem::Kind kind);
    bool PauseUnlessStopping(std::chrono::milliseconds pause);

    void ResendLinkedValues();
    void OnLinkVar(const share::Message& m);
    void OnLinkPar(const share::Message& m);
    void OnLinkCmd(const share::Message& m);
    void ReplyError(const share::Message& m, int32_t code);
    void OnReverseLink(const share::Message& m, ShareItem::Kind kind);
    void OnReverseLinkCmd(const share::Message& m);
    void OnParInit(const share::Message& m);
    void OnUpdateVar(const share::Message& m);
    void OnUpdatePar(const share::Message& m);
    void OnExecuteCmd(const share::Message& m);

    // The queue.
    mutable std::mutex queueLock_;
    std::unique_ptr<os::Semaphore> queueSignal_;
    std::array<std::array<uint8_t, kSlotSize>, kQueueSlots> queue_{};
    uint32_t produced_ = 0;
    uint32_t consumed_ = 0;
    bool overrun_ = false;

    std::mutex wireLock_;          // one writer on the socket at a time: replies, requests and the send loop
    mutable std::mutex linkLock_;  // the link's name, the handles, linked codes and subscriptions below
    std::map<uint64_t, Issued> issued_;
    uint64_t nextHandle_ = 1;
    std::set<int32_t> linkedCodes_;                    // local command codes this link may execute
    std::vector<ShareSubscriberList*> subscriptions_;  // made on this link, removed when it drops
    std::vector<ZRFshvar*> linkedVars_;                // granted before the operational state
    std::vector<ZRFparm*> linkedParms_;

    std::atomic<bool> stopping_{false};
    std::mutex pauseLock_;
    std::condition_variable pauseChanged_;
    std::thread clientThread_;
    std::thread receiveThread_;
    std::thread sendThread_;
};

// Starts the share server of this program: listens on 51666 + node with a thread per link.
bool ShareServerStart(ZRFshare& share, int32_t node);

// Redefines a parameter that mirrors a peer's parameter from the peer's description: unnamed, unbound,
// with the peer's type, limits, format, options and text.
void DefineFromPeer(ZRFparm& parameter, const share::ParInit& description);
