/*
 * Links variables, parameters and panel widgets to peers over sockets, as server or client. For
 * variables and parameters each side tells the other its own handle, which comes back with each
 * update and is turned into the object by Resolve; commands use their codes instead. Local changes
 * run through an item's subscriber list into SendVar, SendParm or SendCommand, which queue a
 * message for the link's send loop, while link requests and answers bypass the queue through
 * SendDirect. ResetQueue has to run before a send loop starts.
 */
#include "frameworklib/net/zrf_share.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/net/byte_order.h"
#include "frameworklib/net/share_panel.h"
#include "frameworklib/parms/zrf_parm.h"

using namespace share;
using namespace std::chrono_literals;

namespace {

constexpr auto kUnsubscribeDelay = 2000ms;  // lets notifications already under way finish
constexpr auto kSendWait = 1000ms;
constexpr uint32_t kReceiveBufferSize = 4096;

// Without an application instance the error is dropped, so callers need not check for one.
void raiseShareError(int32_t code, int32_t sub1, const char* text) {
    if (ZRFapp::Instance) ZRFapp::Instance->RaiseError(code, sub1, 0, 0, text);
}

void copyName(char* out, size_t size, const std::string& text) {
    std::snprintf(out, size, "%s", text.c_str());
}

// The global lists of offered parameters and commands (the variables' list belongs to ZRFshvar).
struct OfferedItems {
    std::mutex mutex;
    std::vector<ZRFparm*> parameters;
    std::vector<SharedCommand> commands;
    // A deque, because appending leaves the earlier elements where they are: each parameter keeps
    // a plain pointer to its list, which a growing vector would invalidate.
    std::deque<ShareSubscriberList> parameterLists;  // the subscriber lists handed to parameters
};

OfferedItems& offered() {
    static auto* items = new OfferedItems;  // lives as long as the program
    return *items;
}

void notifyParmPeers(ZRFparm& parameter, bool force) {
    if (parameter.subscribers) parameter.subscribers->NotifyParm(parameter, force);
}

// Gives the parameter a subscriber list of its own and routes its changes to the peers.
void prepareParameter(ZRFparm& parameter) {
    auto& items = offered();
    std::lock_guard lock(items.mutex);
    ZRFparm::SetPeerNotifier(&notifyParmPeers);
    // A parameter that is shared twice, or both shared and linked, keeps the list it has, and with
    // it the links already subscribed.
    if (!parameter.subscribers) parameter.subscribers = &items.parameterLists.emplace_back();
}

// Copies the parameter under its definition lock, which DefineFromPeer also takes, so a
// description does not mix an old and a new definition. A null format or rejected text becomes
// empty, which the receiving side reads as "keep your own". The options array ends at its null
// pointer; without an array there are no options.
ParInit describe(ZRFparm& p) {
    const auto definition = p.LockDefinition();
    ParInit d;
    d.type = static_cast<uint8_t>(p.type);
    d.format = p.format ? p.format : "";
    d.min = p.min;
    d.defaultValue = p.defaultValue;
    d.max = p.max;
    d.value = p.Value();
    d.defaultText = p.defaultText;
    char display[ZRFparm::kTextSize];
    p.FormatInto(display, true);
    d.displayText = display;
    d.rejected = p.rejected ? p.rejected : "";
    for (const char* const* o = p.options; o && *o; ++o) d.options.emplace_back(*o);
    return d;
}

}  // namespace

// ---- subscriber lists ----

bool ShareSubscriberList::Add(ZRFshare* link, uint64_t handle) {
    std::lock_guard lock(mutex_);
    if (free_ > 0) {
        // With three records made and the second one freed, the new link takes the second and
        // count_ stays 3. There is no search for a link already present: one added twice has two
        // records and gets each change once per handle.
        for (int i = 0; i < count_; ++i) {
            if (entries_[i].link) continue;
            entries_[i] = {link, handle};
            --free_;
            return true;
        }
    }
    if (count_ >= kCapacity) return false;
    entries_[count_++] = {link, handle};
    return true;
}

bool ShareSubscriberList::Remove(ZRFshare* link) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count_; ++i) {
        if (entries_[i].link != link) continue;
        // count_ is not lowered, since the records behind this one must stay within the loops'
        // range. The hole is counted in free_ instead, where Add looks first.
        entries_[i].link = nullptr;
        ++free_;
        return true;
    }
    return false;
}

// send runs with the list's lock held and may go on to take the link's queueLock_ and, when an
// overrun is reported, its linkLock_. Code that holds linkLock_ must therefore not call into a
// list, or two threads could wait for each other.
template <class Send>
void ShareSubscriberList::EachRecord(const ZRFshare* only, Send send) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count_; ++i) {
        const Record& r = entries_[i];
        if (r.link && (only == nullptr || r.link == only)) send(r);
    }
}

void ShareSubscriberList::NotifyVar(const ZRFshvar& variable, bool force) {
    EachRecord(nullptr, [&](const Record& r) { r.link->SendVar(variable, r.handle, force); });
}

void ShareSubscriberList::ResendVar(const ZRFshare* link, const ZRFshvar& variable) {
    EachRecord(link, [&](const Record& r) { r.link->SendVar(variable, r.handle, true); });
}

void ShareSubscriberList::NotifyParm(ZRFparm& parameter, bool force) {
    EachRecord(nullptr, [&](const Record& r) { r.link->SendParm(parameter, r.handle, force); });
}

void ShareSubscriberList::ResendParm(const ZRFshare* link, ZRFparm& parameter) {
    EachRecord(link, [&](const Record& r) { r.link->SendParm(parameter, r.handle, true); });
}

void ShareSubscriberList::NotifyState(int state) {
    EachRecord(nullptr, [&](const Record& r) {
        // Cutting the handle to 32 bits first restores the peer's code with its sign: 0xFFFFFFFF
        // becomes -1.
        r.link->SendCommand(static_cast<int32_t>(static_cast<uint32_t>(r.handle)), state);
    });
}

std::vector<ShareSubscriberList::Record> ShareSubscriberList::Records() const {
    std::lock_guard lock(mutex_);
    std::vector<Record> out;
    for (int i = 0; i < count_; ++i) {
        if (entries_[i].link) out.push_back(entries_[i]);
    }
    return out;
}

int ShareSubscriberList::Used() const {
    return static_cast<int>(Records().size());
}

// ---- offering ----

void ZRFshare::ShareVar(const char* name, ZRFshvar& variable, bool peerWritable) {
    variable.Register(name, peerWritable);
}

void ZRFshare::ShareParm(const char* name, ZRFparm& parameter, bool peerWritable) {
    // Comes before the lock below, because prepareParameter takes the same non-recursive mutex. It
    // also has to come before the parameter is offered: once FindParm can return it, OnLinkPar
    // subscribes through its list.
    prepareParameter(parameter);
    parameter.shareName = name;
    parameter.peerWritable = peerWritable;
    auto& items = offered();
    std::lock_guard lock(items.mutex);
    items.parameters.push_back(&parameter);
}

void ZRFshare::ShareCommand(const char* name, int32_t code) {
    auto& items = offered();
    std::lock_guard lock(items.mutex);
    items.commands.push_back({name, code});
}

ZRFshvar* ZRFshare::FindVar(const char* name) {
    return FindSharedVariable(name);
}

ZRFparm* ZRFshare::FindParm(const char* name) {
    auto& items = offered();
    std::lock_guard lock(items.mutex);
    for (ZRFparm* p : items.parameters) {
        if (p->shareName == name) return p;
    }
    return nullptr;
}

const SharedCommand* ZRFshare::FindCommand(const char* name) {
    auto& items = offered();
    std::lock_guard lock(items.mutex);
    // When a name was shared twice, the code given first is found.
    for (const SharedCommand& c : items.commands) {
        if (std::strcmp(c.name, name) == 0) return &c;
    }
    return nullptr;
}

// ---- construction ----

ZRFshare::ZRFshare() {
    copyName(peerName, sizeof peerName, "");
}

// Takes over the settings and the socket base. Threads, queue, handles and subscriptions belong to
// one running link and are left at their initial values.
ZRFshare::ZRFshare(const ZRFshare& other)
    : ZRFsocket(other),
      isServer(other.isServer),
      items(other.items),
      node(other.node),
      timeout(other.timeout),
      local(other.local) {
    std::memcpy(peerName, other.peerName, sizeof peerName);
}

ZRFshare::~ZRFshare() {
    // The threads use this object's members, so they must be joined before those go; destroying a
    // std::thread that is still joinable would also end the program.
    Stop();
}

std::unique_ptr<ZRFclonable> ZRFshare::Clone() const {
    return std::make_unique<ZRFshare>(*this);
}

bool ShareServerStart(ZRFshare& share, int32_t node) {
    share.isServer = true;
    share.node = node;
    // A link cloned from this one starts with the server's name and keeps it until the client
    // sends its own in CODE_SET_CONNECTION_NAME.
    copyName(share.peerName, sizeof share.peerName, ZRFshare::kServerName);
    return share.Listen(ZRFshare::kServerName, ZRFshare::NodePort(node), true, true);
}

// Everything that can end a wait comes before the joins. stopping_ keeps ClientThread from
// connecting again, and the semaphore is released after running is cleared, so that SendLoop wakes
// and sees the flag at once instead of after up to a second.
void ZRFshare::Stop() {
    stopping_ = true;
    pauseChanged_.notify_all();
    StopListening();
    Abort();
    running = false;
    {
        std::lock_guard lock(queueLock_);
        if (queueSignal_) queueSignal_->release();
    }
    // The client thread goes first, because ClientOnce starts and joins receiveThread_ on it. Once
    // it has ended, joinable() tells whether a join is left to do here.
    if (clientThread_.joinable()) clientThread_.join();
    if (receiveThread_.joinable()) receiveThread_.join();
    if (sendThread_.joinable()) sendThread_.join();
}

void ZRFshare::Abort() {
    // Set before the socket is aborted, so that EndReceiving takes the end of the link as intended
    // and reports no lost connection.
    stopping_ = true;
    pauseChanged_.notify_all();
    ZRFsocket::Abort();
}

// True when the whole pause has passed, false as soon as stopping_ is seen. The predicate keeps a
// spurious wakeup from shortening the pause.
bool ZRFshare::PauseUnlessStopping(std::chrono::milliseconds pause) {
    std::unique_lock lock(pauseLock_);
    pauseChanged_.wait_for(lock, pause, [this] { return stopping_.load(); });
    return !stopping_;
}

// ---- the queue ----

void ZRFshare::ResetQueue() {
    std::lock_guard lock(queueLock_);
    // A new semaphore drops the counts left from the former link. SendLoop holds a plain pointer
    // to it, so a reset must not happen while a send loop runs; OnConnection and ClientOnce call
    // it before theirs.
    queueSignal_ = std::make_unique<os::Semaphore>(0, 256);
    // The counters run on and are reduced to a slot number only when a slot is used. Their
    // difference is the number of waiting messages, and equal counters mean an empty queue, so a
    // full queue cannot be mistaken for an empty one.
    produced_ = consumed_ = 0;
    overrun_ = false;
}

uint32_t ZRFshare::Waiting() const {
    std::lock_guard lock(queueLock_);
    return produced_ - consumed_;
}

void ZRFshare::Enqueue(const uint8_t* message, size_t length) {
    // The slot's last byte holds the length, which leaves one byte less for the message. The
    // longest that SendVar, SendParm and SendCommand queue is a parameter update of 24 + 100 = 124
    // bytes.
    length = std::min(length, kSlotSize - 1);
    bool raise = false;
    {
        std::lock_guard lock(queueLock_);
        // Before the first ResetQueue there is nothing to wake, and the message is dropped.
        if (!queueSignal_) return;
        if (produced_ - consumed_ == kQueueSlots) {
            ++consumed_;  // the oldest waiting message gives its slot
            // One error for each spell of overrun: overrun_ stays set until SendNextQueued finds
            // the queue empty, so a peer that lags for long does not raise an error with every
            // lost message.
            raise = !overrun_;
            overrun_ = true;
        }
        auto& slot = queue_[produced_ % kQueueSlots];
        std::memcpy(slot.data(), message, length);
        slot[kSlotSize - 1] = static_cast<uint8_t>(length);
        ++produced_;
        queueSignal_->release();
    }
    // Raised after queueLock_ is released, because handling the error may notify again and come
    // back into Enqueue on this thread.
    if (raise) raiseShareError(kErrorQueueOverrun, 0, PeerName().c_str());
}

// The slot is copied out and given back under queueLock_, and the socket is used under wireLock_
// alone. A slow peer thus holds up the send loop but not the threads that queue changes.
bool ZRFshare::SendNextQueued() {
    std::array<uint8_t, kSlotSize> slot;
    {
        std::lock_guard lock(queueLock_);
        if (produced_ == consumed_) {
            overrun_ = false;
            return false;
        }
        slot = queue_[consumed_ % kQueueSlots];
        ++consumed_;
    }
    std::lock_guard wire(wireLock_);
    Send(slot.data(), slot[kSlotSize - 1]);
    return true;
}

void ZRFshare::SendLoop() {
    os::Semaphore* signal;
    {
        std::lock_guard lock(queueLock_);
        signal = queueSignal_.get();
    }
    while (running) {
        // The timeout makes the loop look at running at least once a second. One wakeup drains the
        // whole queue, so the releases of messages already sent let later waits return at once
        // with nothing to send, which does no harm.
        if (!signal->wait(kSendWait)) continue;
        while (running && SendNextQueued()) {
        }
    }
}

void ZRFshare::SendVar(const ZRFshvar& variable, uint64_t handle, bool force) {
    // force lets a value through before the link is operational, as a new subscriber's first value
    // needs.
    if (!force && !IsOperational()) return;
    Header h;
    h.type = CODE_UPDATE_VAR;
    h.handleA = handle;
    // Zeroed first, so that bytes GetValue does not write go out as zero. The value travels in
    // handleB: bytes 34 12 (hex) read as 0x1234, and encodeHeader writes them in the same order
    // again.
    uint8_t value[8] = {};
    variable.GetValue(value);
    h.handleB = net::getLe<uint64_t>(value);
    const auto bytes = encodeHeader(h);
    Enqueue(bytes.data(), bytes.size());
}

void ZRFshare::SendParm(ZRFparm& parameter, uint64_t handle, bool force) {
    if (!force && !IsOperational()) return;
    Header h;
    h.type = CODE_UPDATE_PAR;
    // The count is 100 however short the text is. writeText fills the rest with zeros and the
    // receiver stops at the first one, so at most 99 characters arrive. Header and text share one
    // slot and cannot be separated in the queue.
    h.count = kParTextSize;
    h.handleA = handle;
    std::array<uint8_t, kHeaderSize + kParTextSize> message{};
    const auto header = encodeHeader(h);
    std::copy(header.begin(), header.end(), message.begin());
    char display[ZRFparm::kTextSize];
    parameter.FormatInto(display, true);
    writeText(message.data() + kHeaderSize, kParTextSize, display);
    Enqueue(message.data(), message.size());
}

// There is no forced form: a link that subscribes to a widget is not sent its present state and
// learns it with the next notification.
void ZRFshare::SendCommand(int32_t code, int state) {
    if (!IsOperational()) return;
    Header h;
    h.type = CODE_EXECUTE_CMD;
    h.state = static_cast<uint8_t>(state != 0);
    // Goes through uint32_t so that a negative code is not sign-extended into the upper half of
    // the handle: -1 is sent as 0x00000000FFFFFFFF.
    h.handleA = static_cast<uint32_t>(code);
    const auto bytes = encodeHeader(h);
    Enqueue(bytes.data(), bytes.size());
}

bool ZRFshare::SendDirect(const Header& header, const std::vector<uint8_t>* payload) {
    const auto bytes = encodeHeader(header);
    // Held across both sends. Otherwise the send loop could slip a queued message between header
    // and payload, and the peer would read it as part of the payload.
    std::lock_guard wire(wireLock_);
    if (Send(bytes.data(), bytes.size()) < 0) return false;
    return !payload || Send(payload->data(), static_cast<uint32_t>(payload->size())) >= 0;
}

std::string ZRFshare::PeerName() const {
    // Returns a copy made under the lock, since the receiving thread may rewrite the name when the
    // peer announces itself.
    std::lock_guard lock(linkLock_);
    return peerName;
}

// ---- handles and subscriptions of a link ----

uint64_t ZRFshare::Issue(ShareItem::Kind kind, void* object, bool requested) {
    std::lock_guard lock(linkLock_);
    for (auto& [handle, issued] : issued_) {
        if (issued.object == object && issued.kind == kind && issued.requested == requested) return handle;
    }
    const uint64_t handle = nextHandle_++;
    issued_.emplace(handle, Issued{kind, object, requested});
    return handle;
}

ZRFshare::Issued* ZRFshare::Resolve(uint64_t handle, ShareItem::Kind kind) {
    std::lock_guard lock(linkLock_);
    const auto it = issued_.find(handle);
    // The kind has to match because callers cast `object` by it; a variable's handle used in a
    // parameter update gives null and the message is ignored.
    return it != issued_.end() && it->second.kind == kind ? &it->second : nullptr;
}

bool ZRFshare::Subscribe(ShareSubscriberList* list, uint64_t handle, const char* what) {
    if (!list) return false;
    // Add has returned, and released the list's lock, before linkLock_ is taken below. A notifying
    // thread takes the two in the order list, then link, when an overrun makes it ask for
    // PeerName.
    if (!list->Add(this, handle)) {
        Log("too many subscribers (%s)", what);
        return false;
    }
    std::lock_guard lock(linkLock_);
    // Recorded once for each record made, so that RemoveSubscriptions frees as many records as
    // were added, even when one list holds this link twice.
    subscriptions_.push_back(list);
    return true;
}

void ZRFshare::RemoveSubscriptions() {
    std::vector<ShareSubscriberList*> made;
    {
        std::lock_guard lock(linkLock_);
        // Swapped out so that Remove, which waits for each list's lock, runs without linkLock_.
        made.swap(subscriptions_);
    }
    for (ShareSubscriberList* list : made) list->Remove(this);
}

// ---- receiving ----

void ZRFshare::ReceiveLoop() {
    SetNoDelay();
    SetReceiveBuffer(kReceiveBufferSize);
    const ReadExact read = [this](uint8_t* buffer, size_t n) {
        // A short count, a closed socket and an error all end the loop, since the stream could not
        // be read in step after them.
        return Receive(buffer, static_cast<uint32_t>(n), true) == static_cast<int>(n);
    };
    Message m;
    while (readMessage(read, m)) HandleMessage(m);
    // Clearing operational first stops unforced notifications from queuing more. The pause, cut
    // short by a stop, gives those under way time to end, and then the records go. After that no
    // list refers to this link.
    operational = false;
    PauseUnlessStopping(kUnsubscribeDelay);
    RemoveSubscriptions();
}

// Runs on the receiving thread, one message at a time and in the order of arrival. Handlers read
// request payloads at fixed offsets without a check, because payloadLength gives these types their
// full size.
void ZRFshare::HandleMessage(const Message& m) {
    switch (m.header.type) {
        case CODE_SET_CONNECTION_NAME: {
            std::lock_guard lock(linkLock_);
            copyName(peerName, sizeof peerName, readText(m.payload.data(), kNameSize));
            break;
        }
        case CODE_LINK_VAR:
            OnLinkVar(m);
            break;
        case CODE_LINK_PAR:
            OnLinkPar(m);
            break;
        case CODE_LINK_CMD:
            OnLinkCmd(m);
            break;
        case CODE_REVERSE_LINK_VAR:
            OnReverseLink(m, ShareItem::kVariable);
            break;
        case CODE_REVERSE_LINK_PAR:
            OnReverseLink(m, ShareItem::kParameter);
            break;
        case CODE_REVERSE_LINK_CMD:
            OnReverseLinkCmd(m);
            break;
        case CODE_LINK_PAR_INIT:
            OnParInit(m);
            break;
        case CODE_LINK_ERROR:
            // The refused request's payload comes back with the error, so its first field still
            // names the item.
            Log("link error! (%s)", readText(m.payload.data(), kNameSize).c_str());
            break;
        case CODE_UPDATE_VAR:
            OnUpdateVar(m);
            break;
        case CODE_UPDATE_PAR:
            OnUpdatePar(m);
            break;
        case CODE_EXECUTE_CMD:
            OnExecuteCmd(m);
            break;
        case CODE_ENTER_OPERATIONAL:
            // Set before the resend, so that a change made in between is sent, if need be twice,
            // rather than missed.
            operational = true;
            ResendLinkedValues();
            break;
        default:
            break;  // CODE_NOP, the reserved types and unknown ones
    }
}

void ZRFshare::ReplyError(const Message& m, int32_t code) {
    // Starting from the request's header returns handleA unchanged. The payload must go along as
    // well, because the receiver expects 2080 bytes after this type.
    Header h = m.header;
    h.type = CODE_LINK_ERROR;
    // The code replaces bytes 16-19; bytes 20-23 stay as the request had them.
    h.handleB = (m.header.handleB & 0xFFFFFFFF00000000ull) | static_cast<uint32_t>(code);
    SendDirect(h, &m.payload);
}

void ZRFshare::OnLinkVar(const Message& m) {
    const Request r = decodeRequest(m.payload.data());
    ZRFshvar* v = FindVar(r.name.c_str());
    if (!v) return ReplyError(m, kErrorNotFound);
    if (v->typeCode != r.typeCode) return ReplyError(m, kErrorTypeMismatch);
    // Refuses a wish to write only; a request without the flag may link a variable that peers
    // cannot write.
    if (r.flag && !v->peerWritable) return ReplyError(m, kErrorBadAccess);
    // The peer's handle becomes the record's handle, to be sent with each change. A full list is
    // answered with the same code as a denied write.
    if (!Subscribe(&v->subscribers, m.header.handleA, v->name)) return ReplyError(m, kErrorBadAccess);
    // Sent directly and before the value is queued, so the peer has the answer ahead of that
    // value.
    ReplyLinked(m, v->peerWritable, CODE_REVERSE_LINK_VAR, ShareItem::kVariable, v);
    SendVar(*v, m.header.handleA, true);  // the new subscriber gets the current value
    if (operational) return;              // its changes reach the link from now on
    std::lock_guard lock(linkLock_);
    linkedVars_.push_back(v);
}

// Changes made between a link's grant and the operational state were not sent (the link was not
// operational): each item linked since is sent again, under its subscriber list's lock, so that a change
// made meanwhile is queued after the value read here.
void ZRFshare::ResendLinkedValues() {
    std::vector<ZRFshvar*> vars;
    std::vector<ZRFparm*> parms;
    {
        std::lock_guard lock(linkLock_);
        // Swapping empties the lists, so an item is resent once, and the subscriber lists can be
        // locked below without holding linkLock_.
        vars.swap(linkedVars_);
        parms.swap(linkedParms_);
    }
    for (ZRFshvar* v : vars) v->subscribers.ResendVar(this, *v);
    for (ZRFparm* p : parms) p->subscribers->ResendParm(this, *p);
}

// The answer to a granted request: the reverse link with this side's handle when the peer may write the
// item, else CODE_NOP.
void ZRFshare::ReplyLinked(const Message& m, bool writable, uint8_t reverse, ShareItem::Kind kind,
                           void* object) {
    Header reply = m.header;
    // Follows the item's own setting, whatever the request's flag said. With CODE_NOP the
    // requester makes no subscription for its side, so its changes are not sent here.
    reply.type = writable ? reverse : uint8_t{CODE_NOP};
    reply.handleB = writable ? Issue(kind, object, false) : 0;
    SendDirect(reply, nullptr);
}

void ZRFshare::OnLinkPar(const Message& m) {
    const Request r = decodeRequest(m.payload.data());
    ZRFparm* p = FindParm(r.name.c_str());
    if (!p) return ReplyError(m, kErrorNotFound);
    // A link the list cannot take is refused before it learns anything of the parameter. The link is
    // not operational yet, so no notification reaches it before its description.
    if (!Subscribe(p->subscribers, m.header.handleA, r.name.c_str())) return ReplyError(m, kErrorBadAccess);
    Header init = m.header;
    init.type = CODE_LINK_PAR_INIT;
    init.handleB = 0;
    // The description is finished, and the parameter's definition lock released, before the socket
    // is used.
    const auto description = encodeParInit(describe(*p));
    SendDirect(init, &description);
    ReplyLinked(m, p->peerWritable, CODE_REVERSE_LINK_PAR, ShareItem::kParameter, p);
    // Queued after the description has gone out, so the peer sets this text on a parameter that
    // already has its new definition.
    SendParm(*p, m.header.handleA, true);
    if (operational) return;
    std::lock_guard lock(linkLock_);
    linkedParms_.push_back(p);
}

// Commands are known by code rather than by issued handle, and each side stores the other's. If
// the client asks with its code 12 for a command offered as 300, widget 300 here gets a record
// with handle 12 and the answer carries 300; the client then gives its widget 12 a record with
// handle 300.
void ZRFshare::OnLinkCmd(const Message& m) {
    const Request r = decodeRequest(m.payload.data());
    const SharedCommand* c = FindCommand(r.name.c_str());
    // An offered command whose code is no widget index has no list and is answered as not found.
    ShareSubscriberList* widget = c ? PanelWidgetSubscribers(c->code) : nullptr;
    if (!widget) return ReplyError(m, kErrorNotFound);
    if (!Subscribe(widget, static_cast<uint32_t>(m.header.commandCode()), c->name))
        return ReplyError(m, kErrorBadAccess);
    {
        std::lock_guard lock(linkLock_);
        // Lets OnExecuteCmd accept this code from the peer.
        linkedCodes_.insert(c->code);
    }
    Header reply = m.header;
    reply.type = CODE_REVERSE_LINK_CMD;
    reply.handleB = static_cast<uint32_t>(c->code);
    SendDirect(reply, nullptr);
}

void ZRFshare::OnReverseLink(const Message& m, ShareItem::Kind kind) {
    ShareSubscriberList* list = nullptr;
    {
        std::lock_guard lock(linkLock_);
        const auto it = issued_.find(m.header.handleA);
        // The handle must be one this side sent in a request of the same kind, and not yet
        // answered. A repeated answer would otherwise add a second record and send each change
        // twice.
        if (it == issued_.end() || it->second.kind != kind || !it->second.requested || it->second.answered)
            return;
        it->second.answered = true;
        list = kind == ShareItem::kVariable ? &static_cast<ZRFshvar*>(it->second.object)->subscribers
                                            : static_cast<ZRFparm*>(it->second.object)->subscribers;
    }
    // Made after linkLock_ is released, to keep the locking order. handleB is the peer's own
    // handle, which it expects in our updates.
    Subscribe(list, m.header.handleB, "reverse link");
}

void ZRFshare::OnReverseLinkCmd(const Message& m) {
    const int32_t code = m.header.commandCode();
    // The answer must name a code that was linked with LinkCommand; others are ignored.
    const bool requested = std::any_of(items.begin(), items.end(), [code](const ShareItem& i) {
        return i.kind == ShareItem::kCommand && i.code == code;
    });
    ShareSubscriberList* widget = PanelWidgetSubscribers(code);
    if (!requested || !widget) return;
    {
        std::lock_guard lock(linkLock_);
        // The insertion fails for a code already linked, so a second answer adds no second record.
        // ClientOnce empties the set for a new connection.
        if (!linkedCodes_.insert(code).second) return;
    }
    // Keeps the low 16 bits: 0x1012C gives 0x012C, which is 300. The codes OnLinkCmd answers with
    // are widget indexes up to 2047 and fit.
    Subscribe(widget, m.header.handleB & 0xFFFFu, "command");
}

void ZRFshare::OnParInit(const Message& m) {
    ZRFparm* parameter = nullptr;
    {
        std::lock_guard lock(linkLock_);
        const auto it = issued_.find(m.header.handleA);
        if (it == issued_.end() || it->second.kind != ShareItem::kParameter || !it->second.requested ||
            it->second.described)
            return;  // one description per request
        it->second.described = true;
        parameter = static_cast<ZRFparm*>(it->second.object);
    }
    DefineFromPeer(*parameter, decodeParInit(m.payload.data()));
}

void ZRFshare::OnUpdateVar(const Message& m) {
    // Either sort of handle will do: one from a request, for values this side asked for, or one
    // given in a reverse link, for values the peer writes. Permission was settled earlier, as
    // ReplyLinked issues a handle only for a writable item.
    const Issued* target = Resolve(m.header.handleA, ShareItem::kVariable);
    if (!target) return;
    uint8_t value[8];
    net::putLe(value, m.header.handleB);
    static_cast<ZRFshvar*>(target->object)->PutValue(value);
}

void ZRFshare::OnUpdatePar(const Message& m) {
    const Issued* target = Resolve(m.header.handleA, ShareItem::kParameter);
    if (!target) return;
    auto* p = static_cast<ZRFparm*>(target->object);
    p->SetText(parUpdateText(m.payload).c_str(), false);
    ZRFapp::PostCommand(static_cast<uint64_t>(-1), p->id);
}

void ZRFshare::OnExecuteCmd(const Message& m) {
    const int32_t code = m.header.commandCode();
    {
        std::lock_guard lock(linkLock_);
        // Codes that neither OnLinkCmd nor OnReverseLinkCmd recorded are dropped.
        if (!linkedCodes_.contains(code)) return;
    }
    ZRFapp::PostCommand(static_cast<uint32_t>(code), m.header.state);
}

// ---- server link ----

void ZRFshare::OnConnection() {
    operational = false;
    {
        std::lock_guard lock(linkLock_);
        linkedVars_.clear();
        linkedParms_.clear();
    }
    ResetQueue();
    running = true;
    sendThread_ = std::thread([this] { SendLoop(); });
    ReceiveLoop();
    running = false;
    {
        std::lock_guard lock(queueLock_);
        // Wakes the send loop so that the join need not wait out its timeout. ReceiveLoop has
        // already removed the subscriptions by now.
        queueSignal_->release();
    }
    sendThread_.join();
}

// ---- client link ----

void ZRFshare::LinkVar(const char* name, ZRFshvar& variable, bool flag) {
    variable.peerWritable = flag;
    // Uses peerName as it stands at this call: peer "press" and name "speed" give "press|speed",
    // cut to the field's size. The request itself asks for the plain name.
    std::snprintf(variable.name, sizeof variable.name, "%s|%s", peerName, name);
    items.push_back({ShareItem::kVariable, static_cast<uint8_t>(flag), name, nullptr, &variable, 0});
}

void ZRFshare::LinkParm(const char* name, ZRFparm& parameter, bool flag) {
    // OnReverseLink subscribes the link to this parameter's list, so the list has to exist before
    // an answer can come.
    prepareParameter(parameter);
    parameter.peerWritable = flag;
    items.push_back({ShareItem::kParameter, static_cast<uint8_t>(flag), name, &parameter, nullptr, 0});
}

void ZRFshare::LinkCommand(const char* name, int32_t code, bool flag) {
    // The client thread walks items without a lock, so links have to be added before StartClient.
    items.push_back({ShareItem::kCommand, static_cast<uint8_t>(flag), name, nullptr, nullptr, code});
}

void ZRFshare::StartClient(const char* name_, int32_t node_, bool local_, int32_t timeoutSeconds) {
    copyName(peerName, sizeof peerName, name_ ? name_ : "");
    node = node_;
    local = local_;
    timeout = timeoutSeconds;
    if (logSource == 0) logSource = RegisterLogSource(GetLog(), kServerName);
    // Started last, because the thread reads the settings above without a lock.
    clientThread_ = std::thread([this] { ClientThread(); });
}

void ZRFshare::ClientThread() {
    while (!stopping_) {
        ClientOnce();
        // Only a zero timeout reconnects, half a second after a failed attempt or a lost link,
        // until stopped. Any other timeout allows a single connection.
        if (timeout != 0 || !PauseUnlessStopping(500ms)) return;
    }
}

bool ZRFshare::ClientOnce() {
    Log("client_thread started...");
    operational = false;
    ResetQueue();
    {
        std::lock_guard lock(linkLock_);
        // Handles of the former connection mean nothing to the new one. SendRequests issues fresh
        // ones, whose answers and descriptions are accepted again.
        issued_.clear();
        linkedCodes_.clear();
    }
    char address[32];
    if (local)
        std::snprintf(address, sizeof address, "127.0.0.1");
    else
        std::snprintf(address, sizeof address, "2.1.1.%d", node + 100);
    if (!Connect(peerName, address, NodePort(node), timeout, false)) return false;
    // Set before the receiving thread exists: if the link ended at once, EndReceiving's false
    // would otherwise be overwritten here and SendLoop would not stop.
    running = true;
    receiveThread_ = std::thread([this] {
        ReceiveLoop();
        EndReceiving();
    });
    // The receiving thread is already running, so answers are read while requests still go out.
    // Unforced changes wait until all requests are sent.
    SendRequests();
    operational = true;
    SendLoop();
    // SendLoop ends when EndReceiving clears running. The join is needed before another attempt,
    // since assigning to a thread that is still joinable ends the program.
    receiveThread_.join();
    return true;
}

void ZRFshare::SendRequests() {
    Header h;
    h.type = CODE_SET_CONNECTION_NAME;
    const auto name = encodeRequest({peerName});
    SendDirect(h, &name);
    for (const ShareItem& item : items) {
        Request r{item.name, 0, 0, item.flag};
        Header request;
        switch (item.kind) {
            case ShareItem::kParameter:
                request.type = CODE_LINK_PAR;
                request.handleA = Issue(ShareItem::kParameter, item.parameter, true);
                break;
            case ShareItem::kVariable:
                request.type = CODE_LINK_VAR;
                request.handleA = Issue(ShareItem::kVariable, item.variable, true);
                r.typeCode = item.variable->typeCode;
                r.size = item.variable->size;
                break;
            case ShareItem::kCommand:
                request.type = CODE_LINK_CMD;
                // A command is asked for by this side's own code, which the answer repeats and
                // OnReverseLinkCmd looks up in items.
                request.handleA = static_cast<uint32_t>(item.code);
                break;
        }
        const auto payload = encodeRequest(r);
        SendDirect(request, &payload);
    }
    Header enter;
    enter.type = CODE_ENTER_OPERATIONAL;
    // Goes last: on receiving it the peer resends the values of the items linked above, covering
    // changes made meanwhile.
    SendDirect(enter, nullptr);
}

// The end of a client link: the send loop ends, the socket closes, the loss is reported.
void ZRFshare::EndReceiving() {
    running = false;
    {
        std::lock_guard lock(queueLock_);
        if (queueSignal_) queueSignal_->release();
    }
    {
        // Taken so that the socket is not closed in the middle of a message another thread is
        // sending.
        std::lock_guard wire(wireLock_);
        Disconnect();
    }
    if (!stopping_) raiseShareError(kErrorConnectionLost, node, PeerName().c_str());
}

// ---- parameters mirrored from a peer ----

namespace {

// Texts a mirrored parameter points to; kept for the program's life, since other threads may still
// read a former definition while it is replaced.
struct PeerTexts {
    std::string format;
    std::string rejected;
    std::vector<std::string> options;
    // These point into the strings of `options`, which must therefore not be changed or moved once
    // the pointers are taken.
    std::vector<const char*> optionPointers;
};

// The texts of the parameter's latest description. A description with the texts of the one before (a
// reconnected link) reuses them, so that the kept texts do not grow with every connection; after
// kMaxPeerTexts different ones a parameter keeps its last texts (a peer that keeps redescribing it cannot
// use up memory).
constexpr size_t kMaxPeerTexts = 16;

const PeerTexts& keepPeerTexts(const ZRFparm& p, const ParInit& d) {
    static std::mutex mutex;
    // A list, because its elements stay in place as more are added; the parameters hold pointers
    // into these strings. The map itself is never destroyed.
    static auto* kept = new std::map<const ZRFparm*, std::list<PeerTexts>>;
    std::lock_guard lock(mutex);
    auto& texts = (*kept)[&p];
    if (!texts.empty()) {
        const PeerTexts& last = texts.back();
        const bool same = last.format == d.format && last.rejected == d.rejected && last.options == d.options;
        if (same || texts.size() >= kMaxPeerTexts) return last;
    }
    PeerTexts& t = texts.emplace_back();
    t.format = d.format;
    t.rejected = d.rejected;
    t.options = d.options;
    for (const auto& o : t.options) t.optionPointers.push_back(o.c_str());
    // The null ends the array in the form that describe walks through.
    t.optionPointers.push_back(nullptr);
    return t;
}

}  // namespace

// The parameter is redefined under its definition lock: the UI and the notifying threads may be
// reading it meanwhile.
void DefineFromPeer(ZRFparm& p, const ParInit& d) {
    if (d.type > ZRFparm::kDate) return;  // no such type: the description is ignored
    const auto definition = p.LockDefinition();
    const PeerTexts& t = keepPeerTexts(p, d);
    // An empty text or option list from the peer leaves the parameter's own in use.
    const char* format = t.format.empty() ? p.format : t.format.c_str();
    const char* const* options = t.options.empty() ? p.options : t.optionPointers.data();
    try {
        if (d.type >= ZRFparm::kText) {
            const char* rejected = t.rejected.empty() ? p.rejected : t.rejected.c_str();
            p.DefineText("", d.defaultText.c_str(), format, p.id, rejected);
            p.options = options;
        } else {
            p.DefineNumber(d.type, "", d.min, d.defaultValue, d.max, nullptr, p.id, format, options);
            p.SetValue(d.value, false);
        }
    } catch (const std::exception&) {
        return;  // a definition the store refuses leaves the parameter as it was
    }
    // Comes after the definition, so that the peer's present text is what remains. For a text
    // parameter this is the step that brings its current value; DefineText was given the default.
    p.SetText(d.displayText.c_str(), false);
}
