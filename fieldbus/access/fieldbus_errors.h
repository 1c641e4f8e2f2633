#pragma once
// The fieldbus error codes kept by the manager and the device errors raised on the drivers, and the
// registry texts of the fieldbus errors (registered by the automation start before it connects).
#include <cstdint>
#include <span>

class ErrorRegistry;

enum FieldbusError : int32_t {
    kErrRestartRequired = 400,
    kErrInitFailure = 401,
    kErrInitInterface = 402,
    kErrSdoTimeout = 403,
    kErrAddNode = 404,
    kErrCreateTxPdo = 405,
    kErrCreateRxPdo = 406,
    kErrNodeNotFound = 407,
    kErrGuardRefresh = 408,
    kErrGuardRetry = 409,
    kErrStartNode = 410,
    kErrPdoRead = 411,
    kErrPdoWrite = 412,
    kErrSdoRead = 413,
    kErrSdoWrite = 414,
    kErrEmcyRead = 415,
    kErrSyncRead = 416,
    kErrEventRead = 417,
    kErrDeviceFailure = 418,
    kErrNodeguard = 419,
    kErrHeartbeat = 420,
    kErrDataLink = 421,
    kErrTxPdoEvent = 422,
    kErrRxPdoEvent = 423,
    kErrQueueOverrun = 424,
    kErrInternalQueueOverrun = 425,
    kErrNodeNotConnected = 426,
    kErrGatewayLost = 427,
    kErrProducerHeartbeat = 450,
    kErrConsumerHeartbeat = 451,
};

// Errors raised on the driver from its start-up result.
enum DeviceError : int32_t {
    kErrDeviceInit = 428,
    kErrInvalidFirmware = 429,
    kErrUpgradeFailed = 430,
    kErrMissingConfiguration = 431,
    kErrInvalidConfiguration = 432,
    kErrInvalidConfigurationData = 433,
    kErrInvalidParameter = 434,
    kErrDeviceMismatch = 435,
};

struct FieldbusErrorText {
    int32_t code;
    int32_t sub;  // 0: the code alone
    const char* text;
    int32_t flags;
};

// The texts of 401 to 426, 450 and 451, in registration order.
std::span<const FieldbusErrorText> FieldbusErrorTexts();

// Registers them for the system unit.
void RegisterFieldbusErrors(ErrorRegistry& registry);
