/*
 * Answers USB requests from stored descriptors and keeps what a host can change: the configuration
 * value and the set of halted endpoints. control() passes standard requests to standardRequest(),
 * which builds its answers through the virtual descriptor getters, so an override of a getter also
 * changes what the host reads. Descriptors, halts and the time source each have their own mutex,
 * and the configuration and pending bus action are atomics. No method here holds two of these
 * mutexes at once.
 */
#include "simulatedusbdevice.h"

#include <algorithm>
#include <cstring>

namespace OVD::Sim {

namespace {

constexpr uint8_t kGetStatus = 0;
constexpr uint8_t kClearFeature = 1;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kGetConfiguration = 8;
constexpr uint8_t kSetConfiguration = 9;
constexpr uint8_t kGetInterface = 10;
constexpr uint8_t kSetInterface = 11;

// Sends at most wLength bytes, as a host may ask for less than there is: an 18-byte device
// descriptor read with wLength 8 transfers its first 8 bytes. data needs room for the transferred
// bytes and is left alone when that count is zero.
Status reply(const std::vector<uint8_t>& bytes, const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    transferred = static_cast<uint32_t>(std::min<size_t>(bytes.size(), setup.wLength));
    if (transferred)
        std::memcpy(data, bytes.data(), transferred);
    return Status::Ok;
}

} // namespace

SimulatedUsbDevice::SimulatedUsbDevice(const DeviceDescriptor& descriptor, std::vector<InterfaceDescriptor> interfaces,
                                       std::u16string manufacturer, std::u16string product, std::u16string serial)
    : device(descriptor),
      interfaceList(std::move(interfaces)),
      manufacturerString(std::move(manufacturer)),
      productString(std::move(product)),
      serialString(std::move(serial)),
      times(std::make_shared<SteadyTimeSource>())
{
}

SimulatedUsbDevice::~SimulatedUsbDevice() = default;

DeviceDescriptor SimulatedUsbDevice::deviceDescriptor() const
{
    std::lock_guard<std::mutex> lock(descriptorMutex);
    return device;
}

std::vector<InterfaceDescriptor> SimulatedUsbDevice::interfaces() const
{
    std::lock_guard<std::mutex> lock(descriptorMutex);
    return interfaceList;
}

// The numbers 1, 2 and 3 are fixed here, so the string indices in the device descriptor have to
// use them for the host to find the strings. Other indices give an empty string, which
// standardRequest() turns into a stall.
std::u16string SimulatedUsbDevice::stringDescriptor(uint8_t index) const
{
    std::lock_guard<std::mutex> lock(descriptorMutex);
    switch (index) {
    case 1:
        return manufacturerString;
    case 2:
        return productString;
    case 3:
        return serialString;
    default:
        return std::u16string();
    }
}

// Replaces both under one lock, but leaves telling the bus to requestBusAction().
void SimulatedUsbDevice::setDescriptors(const DeviceDescriptor& descriptor, std::vector<InterfaceDescriptor> list)
{
    std::lock_guard<std::mutex> lock(descriptorMutex);
    device = descriptor;
    interfaceList = std::move(list);
}

void SimulatedUsbDevice::setSerialString(std::u16string serial)
{
    std::lock_guard<std::mutex> lock(descriptorMutex);
    serialString = std::move(serial);
}

std::vector<uint8_t> SimulatedUsbDevice::configurationDescriptor() const
{
    // Works on a copy, since interfaces() takes descriptorMutex itself; holding that mutex here
    // would deadlock.
    const std::vector<InterfaceDescriptor> list = interfaces();
    // Bytes 2 to 4 (total length and interface count) are placeholders until the list has been
    // walked. The 1 is the configuration value that SET_CONFIGURATION accepts, 0x80 means bus
    // powered, and 50 stands for 100 mA in units of 2 mA.
    std::vector<uint8_t> bytes = {9, 2, 0, 0, 0, 1, 0, 0x80, 50};
    // Alternate settings of one interface share its number, and the set counts them once.
    std::set<uint8_t> numbers;
    for (const InterfaceDescriptor& interface : list) {
        numbers.insert(interface.number);
        bytes.insert(bytes.end(), {9, 4, interface.number, interface.alternateSetting,
                                   static_cast<uint8_t>(interface.endpoints.size()), interface.interfaceClass,
                                   interface.interfaceSubClass, interface.interfaceProtocol, 0});
        for (const EndpointDescriptor& endpoint : interface.endpoints)
            bytes.insert(bytes.end(), {7, 5, endpoint.address, endpoint.attributes,
                                       static_cast<uint8_t>(endpoint.maxPacketSize),
                                       static_cast<uint8_t>(endpoint.maxPacketSize >> 8), endpoint.interval});
    }
    // The total goes low byte first: one interface with two endpoints gives 9 + 9 + 2 * 7 = 32,
    // stored as 0x20, 0x00.
    bytes[2] = static_cast<uint8_t>(bytes.size());
    bytes[3] = static_cast<uint8_t>(bytes.size() >> 8);
    bytes[4] = static_cast<uint8_t>(numbers.size());
    return bytes;
}

Status SimulatedUsbDevice::control(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    transferred = 0;
    // Bits 5 and 6 hold the request type, and zero means standard. Class and vendor requests stall
    // unless an override handles them.
    if ((setup.bmRequestType & 0x60) == 0)
        return standardRequest(setup, data, transferred);
    return Status::Stall;
}

Status SimulatedUsbDevice::standardRequest(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    transferred = 0;
    const uint8_t recipient = setup.bmRequestType & 0x1F;
    switch (setup.bRequest) {
    case kGetDescriptor: {
        if (setup.bmRequestType != 0x80)
            return Status::Stall;
        // The high byte of wValue is the descriptor type and the low byte its index: 0x0302 asks
        // for string 2.
        const uint8_t type = static_cast<uint8_t>(setup.wValue >> 8);
        const uint8_t index = static_cast<uint8_t>(setup.wValue);
        if (type == 1) {
            const DeviceDescriptor d = deviceDescriptor();
            const std::vector<uint8_t> bytes = {18, 1, static_cast<uint8_t>(d.bcdUSB), static_cast<uint8_t>(d.bcdUSB >> 8),
                                                d.deviceClass, d.deviceSubClass, d.deviceProtocol, d.maxPacketSize0,
                                                static_cast<uint8_t>(d.vendorId), static_cast<uint8_t>(d.vendorId >> 8),
                                                static_cast<uint8_t>(d.productId), static_cast<uint8_t>(d.productId >> 8),
                                                static_cast<uint8_t>(d.bcdDevice), static_cast<uint8_t>(d.bcdDevice >> 8),
                                                d.iManufacturer, d.iProduct, d.iSerialNumber, d.numConfigurations};
            return reply(bytes, setup, data, transferred);
        }
        if (type == 2 && index == 0)
            return reply(configurationDescriptor(), setup, data, transferred);
        if (type == 3) {
            // String 0 is the language list, here only 0x0409 (US English), low byte first.
            if (index == 0)
                return reply({4, 3, 0x09, 0x04}, setup, data, transferred);
            const std::u16string text = stringDescriptor(index);
            if (text.empty())
                return Status::Stall;
            std::vector<uint8_t> bytes = {0, 3};
            for (char16_t c : text) {
                bytes.push_back(static_cast<uint8_t>(c));
                bytes.push_back(static_cast<uint8_t>(c >> 8));
            }
            // The length has to fit the single byte at the front, and 254 keeps whole UTF-16
            // units: 2 header bytes and 126 units. A text of 200 units would need 402 bytes and is
            // cut to 254.
            bytes.resize(std::min<size_t>(bytes.size(), 254));
            bytes[0] = static_cast<uint8_t>(bytes.size());
            return reply(bytes, setup, data, transferred);
        }
        return Status::Stall;
    }
    case kSetConfiguration:
        // 0 returns the device to the unconfigured state; 1 is the sole configuration.
        if (setup.bmRequestType != 0x00 || setup.wValue > 1)
            return Status::Stall;
        configuration.store(static_cast<uint8_t>(setup.wValue));
        return Status::Ok;
    case kGetConfiguration:
        if (setup.bmRequestType != 0x80)
            return Status::Stall;
        return reply({configuration.load()}, setup, data, transferred);
    case kGetStatus:
        if ((setup.bmRequestType & 0x80) == 0)
            return Status::Stall;
        // For an endpoint the low byte of wIndex is its address, direction bit included, and bit 0
        // of the answer is the halt. Other recipients get zeros.
        if (recipient == 2)
            return reply({static_cast<uint8_t>(endpointHalted(static_cast<uint8_t>(setup.wIndex)) ? 1 : 0), 0}, setup,
                         data, transferred);
        return reply({0, 0}, setup, data, transferred);
    case kClearFeature:
        // Feature 0 on an endpoint is ENDPOINT_HALT. Going through the virtual clearHalt() lets an
        // override see this path as well.
        if (setup.bmRequestType == 0x02 && setup.wValue == 0)
            return clearHalt(static_cast<uint8_t>(setup.wIndex));
        return Status::Stall;
    case kGetInterface:
        if (setup.bmRequestType != 0x81 || configuration.load() == 0)
            return Status::Stall;
        return reply({0}, setup, data, transferred);
    case kSetInterface:
        // Only alternate setting 0 is accepted, so nothing needs storing and GET_INTERFACE can
        // answer a constant 0. Both requests stall while unconfigured.
        if (setup.bmRequestType != 0x01 || configuration.load() == 0 || setup.wValue != 0)
            return Status::Stall;
        return Status::Ok;
    default:
        return Status::Stall;
    }
}

Status SimulatedUsbDevice::bulkOut(uint8_t, const uint8_t*, uint32_t, uint32_t& done, uint32_t, bool)
{
    // A function without a data sink halts on unexpected data.
    done = 0;
    return Status::Stall;
}

Status SimulatedUsbDevice::bulkIn(uint8_t endpoint, uint8_t*, uint32_t, uint32_t& received, uint32_t timeoutMs, bool)
{
    received = 0;
    // Checked before the wait, so a halted endpoint answers at once instead of using up the
    // timeout.
    if (endpointHalted(endpoint))
        return Status::Stall;
    // Nothing to send: the host waits out its timeout.
    time()->sleep(std::chrono::milliseconds(timeoutMs));
    return Status::Timeout;
}

Status SimulatedUsbDevice::clearHalt(uint8_t endpoint)
{
    std::lock_guard<std::mutex> lock(haltMutex);
    // Erasing an endpoint that is not halted changes nothing and still returns Ok.
    halted.erase(endpoint);
    return Status::Ok;
}

// Clears the configuration and all halts; descriptors and a pending bus action survive. powerOn()
// and powerOff() call it virtually, so an override runs for those too.
void SimulatedUsbDevice::busReset()
{
    configuration.store(0);
    std::lock_guard<std::mutex> lock(haltMutex);
    halted.clear();
}

void SimulatedUsbDevice::powerOn()
{
    busReset();
}

void SimulatedUsbDevice::powerOff()
{
    busReset();
}

bool SimulatedUsbDevice::endpointHalted(uint8_t endpoint) const
{
    std::lock_guard<std::mutex> lock(haltMutex);
    return halted.count(endpoint) != 0;
}

void SimulatedUsbDevice::haltEndpoint(uint8_t endpoint)
{
    std::lock_guard<std::mutex> lock(haltMutex);
    halted.insert(endpoint);
}

void SimulatedUsbDevice::requestBusAction(BusAction action)
{
    // An unplug outranks a re-enumeration.
    BusAction current = pendingAction.load();
    // A failed exchange reloads current, so an Unplug set by another thread meanwhile ends the
    // loop and stays. Otherwise the latest request replaces the earlier one.
    while (current != BusAction::Unplug && !pendingAction.compare_exchange_weak(current, action)) {
    }
}

SimulatedUsbDevice::BusAction SimulatedUsbDevice::takeBusAction()
{
    // Reads and clears in one step, so each stored action is handed out once.
    return pendingAction.exchange(BusAction::None);
}

void SimulatedUsbDevice::setTimeSource(std::shared_ptr<TimeSource> source)
{
    std::lock_guard<std::mutex> lock(timeMutex);
    // A null source falls back to the steady clock, so times is never null and bulkIn() can use it
    // unchecked.
    times = source ? std::move(source) : std::make_shared<SteadyTimeSource>();
}

// Hands out shared ownership, so a thread sleeping on a source keeps it alive when setTimeSource()
// replaces it.
std::shared_ptr<TimeSource> SimulatedUsbDevice::time() const
{
    std::lock_guard<std::mutex> lock(timeMutex);
    return times;
}

} // namespace OVD::Sim
