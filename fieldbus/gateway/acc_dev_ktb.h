#pragma once
// The access device of a node behind a KTB204 gateway, and the gateways' side of the fieldbus manager:
// the clients of the gateways ("tarvo_ktb:<gateway>->can<line>:<node>"), their connect, flush and
// disconnect, the expected wiring of their lines and the function blocks attached to them.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "fieldbus/access/acc_manager.h"
#include "fieldbus/gateway/ktb204.h"

class KtbGateways;

class ACC_DEV_KTB : public ACC_DEV {
  public:
    ACC_DEV_KTB(ACC_MANAGER& manager, const AccAddress& address, std::shared_ptr<KTB204> client);
    ~ACC_DEV_KTB() override;

    bool SendTxPDOs() override;
    bool PrepareDisconnect() override { return true; }
    bool DeleteNode() override;
    bool SendSDO(uint16_t index, uint8_t subindex, uint32_t length, const void* data) override;
    int ReadSDO(uint16_t index, uint8_t subindex, uint32_t length, void* buffer,
                bool raiseOnFailure) override;
    bool RequestPDO(int) override { return true; }
    // With a file: the node's firmware update through the gateway, 1 when it succeeded, else 0.
    // Without: a reset of the gateway, 1.
    int UpdateFirmware(const char* file) override;

    KTB204& client() const { return *client_; }

  private:
    bool Reachable();
    std::shared_ptr<KTB204> client_;
};

class KtbGateways : public AccBusSide {
  public:
    static constexpr int kLines = 2;
    static constexpr size_t kLineConfigSize = 17;

    // The gateways of a manager: installs the device kind and the bus side on first use.
    static KtbGateways& Install(ACC_MANAGER& manager, KtbSettings settings = {});
    // Null when the manager has no gateways installed.
    static KtbGateways* Of(const ACC_MANAGER& manager);

    explicit KtbGateways(ACC_MANAGER& manager, KtbSettings settings);
    ~KtbGateways() override;

    // ACC_MANAGER::ConnectGateways, DisconnectGateways, FlushGateways.
    bool Connect() override;
    void Release() override;
    void Flush() override;

    // The client of a gateway, created (named after the manager's gatewayNames) when missing.
    std::shared_ptr<KTB204> ClientFor(int gateway);
    KTB204* Client(int gateway) const;
    // Replaces the expected nodes of a gateway's line: node numbers in wiring order, 0 for the gateway's
    // own place, 0xFF ends the list.
    void SetGatewayLineConfig(int gateway, int line, std::span<const uint8_t, kLineConfigSize> nodes);
    // Attaches a block to a gateway; false when the gateway has no client (no device behind it).
    bool AddFunctionBlock(int gateway, KTB_FB& block, const char* name);

    bool recoveryRequested = false;

  private:
    std::vector<KTB204*> Active() const;

    ACC_MANAGER& manager_;
    KtbSettings settings_;
    std::array<std::weak_ptr<KTB204>, ACC_MANAGER::kRows> gateways_;
    std::array<std::array<std::optional<std::array<uint8_t, kLineConfigSize>>, kLines>, ACC_MANAGER::kRows>
        lineConfig_{};
    std::vector<KTB204*> activeGateways_;
};
