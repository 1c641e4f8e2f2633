/*
 * Gives callers handles to device lists, devices, controllers and channels, all kept in one locked
 * table, over the virtual CAN adapters. A device opens the adapter, and the controllers and
 * channels opened on it share that adapter, so what a controller sets applies to the channels'
 * traffic too. A controller is initialised, then given its filter, then started; a channel is
 * initialised, then activated, before it carries messages. Calls that read or send copy the
 * adapter pointer out of the table first and use it with the table unlocked.
 */
#include "oslayer/can/vci3.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include "oslayer/can/adapter.h"

namespace {

// Position of one enumeration: the index that the next Vci3NextDevice call reports. Lists opened
// separately advance independently.
struct DeviceList {
    uint32_t next = 0;
};
struct Device {
    std::shared_ptr<os::can::Adapter> adapter;
};
// Holds its own reference to the adapter, so it goes on working after the device handle it was
// opened from is closed.
struct Controller {
    std::shared_ptr<os::can::Adapter> adapter;
    bool initialised = false;
};
// Must be initialised before it can be activated; deactivating it keeps it initialised, so it can
// be activated again directly.
struct ChannelObj {
    std::shared_ptr<os::can::Adapter> adapter;
    bool initialised = false;
    bool active = false;
};
using Object = std::variant<DeviceList, Device, Controller, ChannelObj>;

// Every open object of the library in this process, by handle.
class Objects {
  public:
    static Objects& instance() {
        static Objects objects;
        return objects;
    }
    Vci3Handle add(Object o) {
        std::lock_guard lock(mutex_);
        // Handles start at 1 because 0 stands for no handle, and they are not reused after a
        // close.
        const Vci3Handle h = next_++;
        objects_.emplace(h, std::move(o));
        return h;
    }
    // Runs f on the object while the table stays locked. So f must not call the table again, which
    // would deadlock on the non-recursive mutex, and should not wait. A handle of another kind,
    // such as a channel passed where a controller is due, is refused like an unknown one.
    template <typename T, typename F>
    uint32_t with(Vci3Handle h, F&& f) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(h);
        if (it == objects_.end()) return VCI3_E_INVALID_HANDLE;
        T* obj = std::get_if<T>(&it->second);
        return obj ? f(*obj) : VCI3_E_INVALID_HANDLE;
    }
    // The kind must match here too: closing a device with a channel's handle fails and leaves the
    // channel open.
    template <typename T>
    uint32_t remove(Vci3Handle h) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(h);
        if (it == objects_.end() || !std::holds_alternative<T>(it->second)) return VCI3_E_INVALID_HANDLE;
        objects_.erase(it);
        return VCI3_OK;
    }

  private:
    std::mutex mutex_;
    std::map<Vci3Handle, Object> objects_;
    Vci3Handle next_ = 1;
};

// Opens an object of kind T on a device: the device's adapter is shared.
template <typename T>
uint32_t openOn(Vci3Handle device, uint32_t number, Vci3Handle* out) {
    // Each device has a single controller, number 0, and its channels are opened on that same
    // number.
    if (!out || number != 0) return VCI3_E_INVALID_ARG;
    std::shared_ptr<os::can::Adapter> adapter;
    // Only the pointer is taken under the lock; the add below locks the table again and so has to
    // come after this call has returned.
    const uint32_t r = Objects::instance().with<Device>(device, [&](Device& d) {
        adapter = d.adapter;
        return VCI3_OK;
    });
    if (r != VCI3_OK) return r;
    T obj;
    obj.adapter = std::move(adapter);
    *out = Objects::instance().add(std::move(obj));
    return VCI3_OK;
}

// The adapter behind a channel that is active.
uint32_t activeAdapter(Vci3Handle channel, std::shared_ptr<os::can::Adapter>& adapter) {
    return Objects::instance().with<ChannelObj>(channel, [&](ChannelObj& c) {
        if (!c.active) return VCI3_E_NOT_READY;
        adapter = c.adapter;
        return VCI3_OK;
    });
}

}  // namespace

// Needs no preparation: the object table is built on first use.
uint32_t Vci3Initialize() {
    return VCI3_OK;
}

uint32_t Vci3FormatError(uint32_t code, char* text, uint32_t size) {
    if (!text || size == 0) return VCI3_E_INVALID_ARG;
    static const std::map<uint32_t, const char*> texts{
        {VCI3_OK, "no error"},
        {VCI3_E_FAIL, "unspecified failure"},
        {VCI3_E_INVALID_HANDLE, "invalid handle"},
        {VCI3_E_INVALID_ARG, "invalid argument"},
        {VCI3_E_NO_MORE_ITEMS, "no more items"},
        {VCI3_E_NOT_READY, "controller not started or channel not active"},
        {VCI3_E_NOT_FOUND, "device not found"},
        {VCI3_E_ACCESS_DENIED, "access denied"},
        {VCI3_E_RX_QUEUE_EMPTY, "no message"},
        {VCI3_E_TX_QUEUE_FULL, "transmit queue full"},
    };
    auto it = texts.find(code);
    // snprintf cuts a long text to fit: with size 8, "invalid handle" becomes "invalid". A code
    // without an entry is printed in hexadecimal, so 5 gives "error 0x00000005".
    if (it != texts.end())
        std::snprintf(text, size, "%s", it->second);
    else
        std::snprintf(text, size, "error 0x%08X", code);
    return VCI3_OK;
}

uint32_t Vci3OpenDeviceList(Vci3Handle* list) {
    if (!list) return VCI3_E_INVALID_ARG;
    *list = Objects::instance().add(DeviceList{});
    return VCI3_OK;
}

uint32_t Vci3NextDevice(Vci3Handle list, Vci3DeviceInfo* info) {
    if (!info) return VCI3_E_INVALID_ARG;
    return Objects::instance().with<DeviceList>(list, [&](DeviceList& l) {
        // The count is asked for on each call. With two adapters the calls yield 0, 1 and then
        // VCI3_E_NO_MORE_ITEMS, which leaves the position unchanged.
        if (l.next >= os::can::adapterCount()) return VCI3_E_NO_MORE_ITEMS;
        *info = Vci3DeviceInfo{};
        // The identifier is the adapter's index, which Vci3OpenDevice takes to open it.
        info->deviceId = l.next++;
        std::snprintf(info->description, sizeof info->description, "virtual CAN adapter %u", info->deviceId);
        return VCI3_OK;
    });
}

uint32_t Vci3CloseDeviceList(Vci3Handle list) {
    return Objects::instance().remove<DeviceList>(list);
}

uint32_t Vci3OpenDevice(uint32_t deviceId, Vci3Handle* device) {
    if (!device) return VCI3_E_INVALID_ARG;
    auto adapter = os::can::Adapter::open(deviceId);
    if (!adapter) return VCI3_E_NOT_FOUND;
    *device = Objects::instance().add(Device{std::move(adapter)});
    return VCI3_OK;
}

uint32_t Vci3CloseDevice(Vci3Handle device) {
    return Objects::instance().remove<Device>(device);
}

uint32_t Vci3OpenController(Vci3Handle device, uint32_t number, Vci3Handle* controller) {
    return openOn<Controller>(device, number, controller);
}

uint32_t Vci3CloseController(Vci3Handle controller) {
    // The result is dropped because the removal below reports a bad handle itself. Stopping acts
    // on the shared adapter, so it also affects channels that are still open on the device.
    Objects::instance().with<Controller>(controller, [](Controller& c) {
        c.adapter->stop();
        return VCI3_OK;
    });
    return Objects::instance().remove<Controller>(controller);
}

uint32_t Vci3InitController(Vci3Handle controller, uint8_t /*mode*/, uint8_t btr0, uint8_t btr1) {
    return Objects::instance().with<Controller>(controller, [&](Controller& c) {
        c.adapter->stop();
        // An earlier filter does not outlast initialisation, so Vci3SetAcceptance has to be called
        // after this and before the start.
        c.adapter->clearFilters();
        c.adapter->setBitRate(os::can::bitRateFromTiming(btr0, btr1));
        c.initialised = true;
        return VCI3_OK;
    });
}

uint32_t Vci3StartController(Vci3Handle controller, bool start) {
    return Objects::instance().with<Controller>(controller, [&](Controller& c) {
        if (!c.initialised) return VCI3_E_NOT_READY;
        if (start)
            c.adapter->start();
        else
            c.adapter->stop();
        return VCI3_OK;
    });
}

uint32_t Vci3SetAcceptance(Vci3Handle controller, uint32_t code, uint32_t mask) {
    return Objects::instance().with<Controller>(controller, [&](Controller& c) {
        if (c.adapter->started()) return VCI3_E_NOT_READY;
        // The adapter filters on the identifier alone; the remote bit of code and mask is dropped.
        c.adapter->clearFilters();
        // Each call replaces the previous filter. Code 0x246 with mask 0xFFE becomes identifier
        // 0x123 with mask 0x7FF, which accepts that identifier alone.
        c.adapter->addFilter(code >> 1, mask >> 1);
        return VCI3_OK;
    });
}

uint32_t Vci3OpenChannel(Vci3Handle device, uint32_t number, bool /*exclusive*/, Vci3Handle* channel) {
    return openOn<ChannelObj>(device, number, channel);
}

uint32_t Vci3CloseChannel(Vci3Handle channel) {
    return Objects::instance().remove<ChannelObj>(channel);
}

uint32_t Vci3InitChannel(Vci3Handle channel, uint16_t rxSize, uint16_t, uint16_t txSize, uint16_t) {
    return Objects::instance().with<ChannelObj>(channel, [&](ChannelObj& c) {
        // The sizes are only checked for zero; they are not passed to the adapter.
        if (rxSize == 0 || txSize == 0) return VCI3_E_INVALID_ARG;
        c.initialised = true;
        return VCI3_OK;
    });
}

uint32_t Vci3ActivateChannel(Vci3Handle channel, bool active) {
    return Objects::instance().with<ChannelObj>(channel, [&](ChannelObj& c) {
        if (!c.initialised) return VCI3_E_NOT_READY;
        c.active = active;
        return VCI3_OK;
    });
}

uint32_t Vci3ReadMessage(Vci3Handle channel, uint32_t timeoutMs, Vci3Message* message) {
    if (!message) return VCI3_E_INVALID_ARG;
    std::shared_ptr<os::can::Adapter> adapter;
    if (const uint32_t r = activeAdapter(channel, adapter); r != VCI3_OK) return r;
    bool overrun = false;
    // Waits with the table unlocked; otherwise every other call of the library would stall for up
    // to timeoutMs.
    auto f = adapter->receive(std::chrono::milliseconds(timeoutMs), &overrun);
    if (!f) return VCI3_E_RX_QUEUE_EMPTY;
    *message = Vci3Message{};
    message->timestamp = static_cast<uint32_t>(f->timestampUs);
    message->id = f->id;
    // An error frame is delivered as a message of its own type, with no length or remote flag.
    if (f->error) {
        message->info = VCI3_MSG_ERROR;
        message->data[0] = 1;
        return VCI3_OK;
    }
    // An 8-byte data frame gives 8 << 16 = 0x00080000; a remote frame of that length adds bit 23
    // and gives 0x00880000.
    message->info = VCI3_MSG_DATA | (uint32_t{f->len} << VCI3_INFO_LENGTH_SHIFT) |
                    (f->rtr ? VCI3_INFO_RTR : 0) | (overrun ? VCI3_INFO_OVERRUN : 0);
    std::copy_n(f->data.begin(), 8, message->data);
    return VCI3_OK;
}

uint32_t Vci3SendMessage(Vci3Handle channel, const Vci3Message* message) {
    if (!message) return VCI3_E_INVALID_ARG;
    std::shared_ptr<os::can::Adapter> adapter;
    if (const uint32_t r = activeAdapter(channel, adapter); r != VCI3_OK) return r;
    // The field has four bits and can hold up to 15, hence the test against 8 below.
    const uint32_t len = (message->info & VCI3_INFO_LENGTH_MASK) >> VCI3_INFO_LENGTH_SHIFT;
    if (message->id > os::can::kMaxStandardId || len > 8 || (message->info & VCI3_INFO_EXTENDED))
        return VCI3_E_INVALID_ARG;
    auto f = (message->info & VCI3_INFO_RTR)
                 ? os::can::makeRemoteFrame(static_cast<uint16_t>(message->id), static_cast<uint8_t>(len))
                 : os::can::makeFrame(static_cast<uint16_t>(message->id), message->data,
                                      static_cast<uint8_t>(len));
    return adapter->transmit(f) ? VCI3_OK : VCI3_E_NOT_READY;
}
