/*
 * Joins the access manager to CAN nodes that sit behind KTB204 gateways. Install registers a bus
 * side and a device factory, and the factory gives each new device a shared client of its gateway,
 * so a client lives as long as something holds it, normally its devices. Devices turn SDO and PDO
 * calls into client calls with their own line and node. Connect keeps plain pointers to the live
 * clients for Flush and Release, so those clients must stay alive until Release has run.
 */
#include "fieldbus/gateway/acc_dev_ktb.h"

#include <map>
#include <mutex>

#include "fieldbus/access/fieldbus_errors.h"
#include "fieldbus/gateway/ktb_fb.h"
#include "frameworklib/log/zrf_log.h"

namespace {

constexpr int kDisconnectFlag = 2;
constexpr std::chrono::seconds kNodeUpdateWait{15};
constexpr int kNodeUpdateMode = 3;

// The gateways installed on each manager (normally the one global manager; tests make their own).
std::mutex registryMutex;
// Built on first use; callers hold registryMutex for as long as they use the map or an iterator
// into it.
std::map<const ACC_MANAGER*, KtbGateways*>& Registry() {
    static std::map<const ACC_MANAGER*, KtbGateways*> registry;
    return registry;
}

std::unique_ptr<ACC_DEV> MakeKtbDevice(ACC_MANAGER& manager, const AccAddress& address) {
    KtbGateways* gateways = KtbGateways::Of(manager);
    if (!gateways) return nullptr;
    return std::make_unique<ACC_DEV_KTB>(manager, address, gateways->ClientFor(address.gateway));
}

}  // namespace

// ---- ACC_DEV_KTB ----

ACC_DEV_KTB::ACC_DEV_KTB(ACC_MANAGER& manager, const AccAddress& address, std::shared_ptr<KTB204> client)
    : ACC_DEV(manager, kAccGateway), client_(std::move(client)) {
    gateway = address.gateway;
    line = address.line;
    node = address.node;
    gatewayNodeRecord.gateway = address.gateway;
    gatewayNodeRecord.kind = GatewayNodeRecord::kKindGatewayNode;
    gatewayNodeRecord.pdo.fill(GatewayNodeRecord::kPdoFree);
    // Comes after the address fields are set, because AddDevice reads line to mark it as used.
    client_->AddDevice(this);
}

// The client keeps plain pointers to its devices; client_ itself is released only after this body,
// so the call still has its object.
ACC_DEV_KTB::~ACC_DEV_KTB() {
    client_->RemoveDevice(this);
}

// Queues the values in the client's buffer; they leave with FlushPdos, or earlier when the buffer
// is full. PDO numbers count from 0 here and from 1 in the record.
bool ACC_DEV_KTB::SendTxPDOs() {
    ForEachChangedTxPDO([this](int n, uint64_t value) {
        client_->AppendPdo({line, node, static_cast<uint8_t>(n + 1), value});
    });
    return true;
}

bool ACC_DEV_KTB::DeleteNode() {
    connected = false;
    return true;
}

// An SDO may go out when the device is connected; an online device that is not keeps 426.
bool ACC_DEV_KTB::Reachable() {
    if (connected) return true;
    manager().RaiseError(kDisconnectFlag, kErrNodeNotConnected, 0, node, 0, nullptr);
    return false;
}

bool ACC_DEV_KTB::SendSDO(uint16_t index, uint8_t subindex, uint32_t length, const void* data) {
    // A device that is not online reports success without sending anything.
    if (!online) return true;
    if (!Reachable()) return false;
    // The client takes the length as one byte: without the check, 256 would be cast to 0.
    if (length <= 0xFF && client_->WriteSDO(line, node, index, subindex, static_cast<uint8_t>(length), data))
        return true;
    LogPrintf(GetLog(), client_->LogSource(), "SendSDO failed: node=%d id=0x%X subid=%d\n", node, index,
              subindex);
    manager().RaiseError(kDisconnectFlag, kErrSdoWrite, 0, node, 0, nullptr);
    return false;
}

int ACC_DEV_KTB::ReadSDO(uint16_t index, uint8_t subindex, uint32_t length, void* buffer,
                         bool raiseOnFailure) {
    // Reports success with the buffer left untouched.
    if (!online) return 1;
    if (!Reachable()) return 0;
    const int n = length <= 0xFF
                      ? client_->ReadSDO(line, node, index, subindex, static_cast<uint8_t>(length), buffer)
                      : 0;
    if (n != 0) return n;
    LogPrintf(GetLog(), client_->LogSource(), "ReadSDO failed: node=%d id=0x%X subid=%d len=%d\n", node,
              index, subindex, static_cast<int>(length));
    // Silences only a failed read; a device that is not connected has already raised its error in
    // Reachable.
    if (raiseOnFailure) manager().RaiseError(kDisconnectFlag, kErrSdoRead, 0, node, 0, nullptr);
    return 0;
}

// Recovery calls this twice: first without a file, which resets the whole gateway and drops its
// connections, then with the file.
int ACC_DEV_KTB::UpdateFirmware(const char* file) {
    if (!file) {
        client_->ResetBoard();
        return 1;
    }
    client_->clock().sleepFor(kNodeUpdateWait);
    return client_->UpdateFirmware(name, file, ktb::kFirmwareNode, line, node, kNodeUpdateMode) ? 1 : 0;
}

// ---- KtbGateways ----

KtbGateways& KtbGateways::Install(ACC_MANAGER& manager, KtbSettings settings) {
    // A second call returns the first installation and ignores the settings passed with it.
    if (KtbGateways* existing = Of(manager)) return *existing;
    auto side = std::make_unique<KtbGateways>(manager, std::move(settings));
    KtbGateways& gateways = *side;
    manager.SetBusSide(kAccGateway, std::move(side));
    manager.SetDeviceFactory(kAccGateway, &MakeKtbDevice);
    return gateways;
}

KtbGateways* KtbGateways::Of(const ACC_MANAGER& manager) {
    std::lock_guard lock(registryMutex);
    const auto it = Registry().find(&manager);
    return it == Registry().end() ? nullptr : it->second;
}

KtbGateways::KtbGateways(ACC_MANAGER& manager, KtbSettings settings)
    : manager_(manager), settings_(CompleteSettings(std::move(settings), manager.clock())) {
    std::lock_guard lock(registryMutex);
    Registry()[&manager] = this;
}

KtbGateways::~KtbGateways() {
    std::lock_guard lock(registryMutex);
    // Removes the entry only while it is this object's own, so a later registration for the same
    // manager survives.
    const auto it = Registry().find(&manager_);
    if (it != Registry().end() && it->second == this) Registry().erase(it);
}

// An unknown gateway number throws from at(). The table holds weak pointers, so once a client has
// gone the next call builds a new one and gives it the stored line configuration.
std::shared_ptr<KTB204> KtbGateways::ClientFor(int gateway) {
    if (auto existing = gateways_.at(gateway).lock()) return existing;
    auto client = std::make_shared<KTB204>(manager_, gateway, manager_.GatewayName(gateway), settings_);
    client->recoveryRequested = &recoveryRequested;
    for (int line = 0; line < kLines; ++line) client->SetExpectedNodes(line, lineConfig_[gateway][line]);
    gateways_[gateway] = client;
    return client;
}

// The plain pointer is valid only while a device or another owner still holds the client.
KTB204* KtbGateways::Client(int gateway) const {
    if (gateway < 0 || gateway >= ACC_MANAGER::kRows) return nullptr;
    return gateways_[gateway].lock().get();
}

void KtbGateways::SetGatewayLineConfig(int gateway, int line,
                                       std::span<const uint8_t, kLineConfigSize> nodes) {
    if (gateway < 0 || gateway >= ACC_MANAGER::kRows || line < 0 || line >= kLines) return;
    std::array<uint8_t, kLineConfigSize> copy;
    std::copy(nodes.begin(), nodes.end(), copy.begin());
    lineConfig_[gateway][line] = copy;
    if (KTB204* client = Client(gateway)) client->SetExpectedNodes(line, copy);
}

bool KtbGateways::AddFunctionBlock(int gateway, KTB_FB& block, const char* name) {
    KTB204* client = Client(gateway);
    if (!client) return false;
    client->AddFunctionBlock(&block);
    // The block's number is its one-based place in the list, 1 for the first, and streamed values
    // find the block by it.
    block.Attach(*client, name, static_cast<int32_t>(client->FunctionBlocks().size()));
    return true;
}

std::vector<KTB204*> KtbGateways::Active() const {
    std::vector<KTB204*> out;
    for (const auto& g : gateways_)
        if (auto client = g.lock()) out.push_back(client.get());
    return out;
}

bool KtbGateways::Connect() {
    activeGateways_ = Active();
    // The first failure ends the connect; activeGateways_ stays filled, so Release can still
    // disconnect them.
    for (KTB204* g : activeGateways_)
        if (g->Initialise() != kKtbInitOk) return false;
    const bool heartbeat =
        !settings_.commandLineHas("-no_watchdog") && !settings_.commandLineHas("-no_heartbeat");
    for (KTB204* g : activeGateways_)
        if (g->Connected()) g->StartThreads(heartbeat);
    for (KTB204* g : activeGateways_) {
        if (g->linesUsed == 0) continue;
        ktb::Frame64 reply{};
        g->Command(ktb::MakeCommand(ktb::KTB_LCAN_OPERATIONAL), reply);
    }
    return true;
}

void KtbGateways::Release() {
    // All heartbeats end before the first disconnect, which may block on its command.
    for (KTB204* g : activeGateways_) g->StopHeartbeat();
    for (KTB204* g : activeGateways_) g->Disconnect();
    activeGateways_.clear();
}

void KtbGateways::Flush() {
    for (KTB204* g : activeGateways_) {
        // Runs before the flush, so records a block appends here go out in the same cycle.
        for (KTB_FB* block : g->FunctionBlocks()) block->SendInputs(*g);
        g->FlushPdos();
    }
}
