/*
 * Drives the device's microcontroller through vendor control requests and two bulk pipes.
 * doDeviceSetup opens and configures the device, claims its interface and records the interface
 * number, pipes and packet sizes that later calls rely on, so it has to succeed first. Small
 * operations are one control request each, with replies decoded from little-endian bytes. Flash
 * and register access is cut into pieces whose page, offset and length fit 16-bit request fields.
 * An EEPROM transfer goes from a layout check to a request naming the first page, then bulk
 * chunks, then a finishing step; when a step fails, the later ones are not sent.
 */
#include "xmegausbdevice.h"

#include "bulkpipeline_p.h"
#include "bytes_p.h"
#include "clock.h"
#include "iusbdevice.h"
#include "iusbinterface.h"
#include "iusbinterfaceiterator.h"
#include "pagedaccess.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace OVD::USB {

using namespace Bytes;

namespace {

// Ten bytes with no terminating zero, so sizeof is exactly the length sent. Both identity requests
// append it after their own fields: 4 + 10 = 14 bytes for the ids, 16 + 10 = 26 for the UUID.
// Changing its length means changing those payload sizes too.
constexpr char kMakerTag[10] = {'O', 'r', 'v', 'a', 'n', 'd', 'e', 'l', 'l', 'a'};
// Largest number that fits a control request's 16-bit value or length field. Wider numbers are
// compared with it before each narrowing cast, which would otherwise drop the high bits and
// address another page.
constexpr uint32_t kMax16 = 0xFFFF;

} // namespace

XmegaUSBDevice::XmegaUSBDevice(IUSBDevice* device) : usbDevice(device)
{
    // The object holds its own reference on the platform device, given back in closePlatform.
    if (usbDevice)
        usbDevice->AddRef();
}

XmegaUSBDevice::~XmegaUSBDevice()
{
    closePlatform();
}

int XmegaUSBDevice::addRef()
{
    // Relaxed order is enough because a new reference can only be made from one that already keeps
    // the object alive.
    return refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

int XmegaUSBDevice::release()
{
    // Acquire-release order makes everything other threads did before dropping their references
    // visible to the thread that deletes. The count is kept in a local because no member may be
    // touched after the delete.
    const int count = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0)
        delete this;
    return count;
}

// Gives up the interface before the device it belongs to. The pointers are cleared, so a second
// call does nothing, and the destructor can run it again after a failed set-up. After it this
// object has no device, and a new set-up needs a new object.
void XmegaUSBDevice::closePlatform()
{
    if (usbInterface) {
        usbInterface->USBInterfaceClose();
        usbInterface->Release();
        usbInterface = nullptr;
    }
    if (usbDevice) {
        usbDevice->USBDeviceClose();
        usbDevice->Release();
        usbDevice = nullptr;
    }
}

MakeDevRequest XmegaUSBDevice::usbDeviceInRequest(uint8_t code) const
{
    // The recipient in the request type matters as well as the code: kGetDeviceUUID and
    // kIsInBootloader are both 16, and only device versus interface tells them apart.
    return MakeDevRequest(kDeviceInType, code, ifNumber);
}

MakeDevRequest XmegaUSBDevice::usbInRequest(uint8_t code) const
{
    return MakeDevRequest(kInterfaceInType, code, ifNumber);
}

MakeDevRequest XmegaUSBDevice::usbOutRequest(uint8_t code) const
{
    return MakeDevRequest(kInterfaceOutType, code, ifNumber);
}

// ---- set-up -------------------------------------------------------------------------------

bool XmegaUSBDevice::doDeviceSetup(Setup& setup)
{
    // Set beforehand so that the early return for a missing device already carries a reason.
    setup.failure = SetupFailure::Other;
    if (!usbDevice)
        return false;
    bool opened = false;
    bool refused = false;
    // The caller's range is clamped to the last permitted attempt. With the defaults, attempts 0,
    // 1 and 2 are made with 500 ms before the second and third, so a busy device costs about one
    // second of waiting.
    const int last = std::min(setup.lastAttempt, kOpenAttempts - 1);
    for (int attempt = setup.firstAttempt; attempt <= last && !opened && !refused; ++attempt) {
        // The wait depends on the attempt's number, not on whether this call has tried before: a
        // set-up starting at attempt 1 sleeps first, because attempt 0 was made elsewhere.
        if (attempt > 0)
            Clock::sleepMs(kOpenRetryDelayMs);
        const OVDUsbReturn result = usbDevice->USBDeviceOpen();
        opened = result == OVDUsb_Success;
        refused = result == OVDUsb_NotPermitted;
    }
    // Configuration comes before the interface search, and the first step to fail skips the rest.
    // On success the device and interface stay open until closePlatform.
    if (opened && configureDevice() && openUsbInterface()) {
        setup.failure = SetupFailure::None;
        return true;
    }
    // Failure drops the device reference, so this object cannot be set up again. The reason is
    // then worked out from the two flags: refused, opened but unusable, or not opened in any
    // attempt.
    closePlatform();
    setup.failure = refused ? SetupFailure::NotPermitted : opened ? SetupFailure::Other : SetupFailure::OpenFailed;
    return false;
}

bool XmegaUSBDevice::configureDevice()
{
    if (!usbDevice)
        return false;
    uint8_t configurations = 0;
    // A device that reports no configurations has no index 0 to select.
    if (usbDevice->GetNumberOfConfigurations(&configurations) != OVDUsb_Success || configurations == 0)
        return false;
    return usbDevice->SetConfigurationByIndex(0) == OVDUsb_Success;
}

bool XmegaUSBDevice::openUsbInterface()
{
    if (!usbDevice)
        return false;
    ifNumber = 0;
    OVDUsb_FindInterfaceRequest find;
    // 0xFF in class, subclass and protocol is the USB marking for a vendor-specific interface. Any
    // alternate setting will do, and the first match is taken.
    find.bInterfaceClass = 0xFF;
    find.bInterfaceSubClass = 0xFF;
    find.bInterfaceProtocol = 0xFF;
    find.bAlternateSetting = kOVDUsbFindAny;
    IUSBInterfaceIterator* iterator = nullptr;
    if (usbDevice->CreateInterfaceIterator(&find, &iterator) != OVDUsb_Success || !iterator)
        return false;
    IUSBInterface* found = nullptr;
    if (!iterator->Next(&found))
        found = nullptr;
    iterator->Release();
    if (!found)
        return false;
    // An interface kept from an earlier call is closed and released only once its replacement has
    // been found, so a failed search leaves it in place.
    if (usbInterface) {
        usbInterface->USBInterfaceClose();
        usbInterface->Release();
    }
    // Stored before it is opened, so that closePlatform releases it if one of the steps below
    // fails.
    usbInterface = found;

    uint8_t number = 0;
    uint8_t endpoints = 0;
    if (usbInterface->USBInterfaceOpen() != OVDUsb_Success ||
        usbInterface->GetInterfaceNumber(&number) != OVDUsb_Success ||
        usbInterface->GetNumEndpoints(&endpoints) != OVDUsb_Success)
        return false;
    // Has to be set before isInBootloader is asked below, since interface requests carry this
    // number.
    ifNumber = number;

    // One past the last pipe stands for "not found". With two endpoints the pipes are 1 and 2, and
    // 3 means none. Pipe 0 is the control pipe, so the scan starts at 1.
    const uint8_t none = static_cast<uint8_t>(endpoints + 1);
    inPipe = none;
    outPipe = none;
    inPacketSize = 0;
    outPacketSize = 0;
    // The counter is wider than the endpoint count: an 8-bit one would wrap at 255 and never end
    // the loop.
    for (unsigned pipe = 1; pipe <= endpoints; ++pipe) {
        uint8_t direction = 0;
        uint8_t type = 0;
        uint16_t packet = 0;
        uint8_t interval = 0;
        const auto ref = static_cast<uint8_t>(pipe);
        if (usbInterface->GetPipeProperties(ref, &direction, &type, &packet, &interval) != OVDUsb_Success)
            return false;
        if (type != kOVDUsbTransferBulk)
            continue;
        // Clears the halt and data toggle on both sides, so a transfer cut short by an earlier run
        // does not upset the first one of this run.
        if (usbInterface->ClearPipeStallBothEnds(ref) != OVDUsb_Success)
            return false;
        // The first bulk pipe in each direction wins; later ones are cleared but not recorded.
        if (direction == kOVDUsbDirectionIn && inPipe == none) {
            inPipe = ref;
            inPacketSize = packet;
        } else if (direction == kOVDUsbDirectionOut && outPipe == none) {
            outPipe = ref;
            outPacketSize = packet;
        }
    }

    bool bootloader = false;
    if (!isInBootloader(bootloader))
        return false;
    // The bootloader's requests here use the control pipe alone, so missing bulk pipes are
    // accepted in that mode. The application needs both for EEPROM data.
    if (bootloader)
        return true;
    return inPipe != none && outPipe != none;
}

// ---- identity and mode --------------------------------------------------------------------

bool XmegaUSBDevice::getVendorId(uint16_t& vendorId)
{
    // Read into a local first, so the caller's variable keeps its value when the request fails.
    uint16_t value = 0;
    if (!usbDevice || usbDevice->GetDeviceVendor(&value) != OVDUsb_Success)
        return false;
    vendorId = value;
    return true;
}

bool XmegaUSBDevice::getProductId(uint16_t& productId)
{
    uint16_t value = 0;
    if (!usbDevice || usbDevice->GetDeviceProduct(&value) != OVDUsb_Success)
        return false;
    productId = value;
    return true;
}

bool XmegaUSBDevice::getDeviceUUID(UUID& uuid)
{
    std::array<uint8_t, 16> raw;
    // Starts from the same all-0xFF pattern that a default UUID has, the mark of an unset one.
    raw.fill(0xFF);
    if (!usbDeviceInRequest(kGetDeviceUUID).data(16, raw.data()).sendOK(usbDevice))
        return false;
    uuid = UUID(raw);
    return true;
}

bool XmegaUSBDevice::isInBootloader(bool& inBootloader)
{
    uint8_t flag = 0;
    if (!usbInRequest(kIsInBootloader).data(1, &flag).sendOK(usbDevice))
        return false;
    inBootloader = flag != 0;
    return true;
}

bool XmegaUSBDevice::getBootloaderId(uint16_t& first, uint16_t& second)
{
    uint8_t reply[4] = {};
    if (!usbInRequest(kGetBootloaderId).data(4, reply).sendOK(usbDevice))
        return false;
    first = le16(reply);
    second = le16(reply + 2);
    return true;
}

bool XmegaUSBDevice::getChecksumStatus(uint32_t& first, uint32_t& second)
{
    uint8_t reply[8] = {};
    if (!usbInRequest(kGetChecksumStatus).data(8, reply).sendOK(usbDevice))
        return false;
    first = le32(reply);
    second = le32(reply + 4);
    return true;
}

bool XmegaUSBDevice::programDeviceIdentity(uint16_t first, uint16_t second)
{
    // Layout: first id in bytes 0 to 1, second in 2 to 3, both little-endian, then the ten tag
    // bytes.
    uint8_t payload[14];
    putLe16(payload, first);
    putLe16(payload + 2, second);
    std::memcpy(payload + 4, kMakerTag, sizeof kMakerTag);
    return usbOutRequest(kProgramDeviceIdentity).data(sizeof payload, payload).sendOK(usbDevice);
}

bool XmegaUSBDevice::programDeviceUUID(const UUID& uuid)
{
    uint8_t payload[26];
    std::memcpy(payload, uuid.bytes.data(), 16);
    std::memcpy(payload + 16, kMakerTag, sizeof kMakerTag);
    return usbOutRequest(kProgramDeviceUUID).data(sizeof payload, payload).sendOK(usbDevice);
}

bool XmegaUSBDevice::reboot()
{
    // One request serves both reboots: value 0 restarts normally, value 1 asks for the bootloader.
    return usbOutRequest(kReboot).value(0).sendOK(usbDevice);
}

bool XmegaUSBDevice::rebootToBootloader()
{
    return usbOutRequest(kReboot).value(1).sendOK(usbDevice);
}

// ---- application flash --------------------------------------------------------------------

bool XmegaUSBDevice::getDeviceFlashInfo(uint16_t& pageSize, uint16_t& second)
{
    uint8_t reply[4] = {};
    if (!usbInRequest(kGetDeviceFlashInfo).data(4, reply).sendOK(usbDevice))
        return false;
    pageSize = le16(reply);
    second = le16(reply + 2);
    return true;
}

bool XmegaUSBDevice::eraseAppBinary()
{
    return usbOutRequest(kEraseFlashApp).sendOK(usbDevice);
}

// A page size of zero or above one block leaves no meaningful block arithmetic, and a block
// whose first page does not fit wValue cannot be addressed: both are refused before anything
// else is sent, so an image that cannot be written whole never costs the erase.
bool XmegaUSBDevice::flashBlockGeometry(uint32_t size, uint16_t& pageSize, uint32_t& pagesPerBlock)
{
    uint16_t second = 0;
    if (!getDeviceFlashInfo(pageSize, second))
        return false;
    if (pageSize == 0 || pageSize > kFlashBlockLimit)
        return false;
    // As many whole pages as fit in 2048 bytes. Pages of 256 bytes give 8 per block; pages of 768
    // give 2, so a block is then only 1536 bytes.
    pagesPerBlock = kFlashBlockLimit / pageSize;
    const uint32_t blockSize = pageSize * pagesPerBlock;
    // First page of the last block, the highest page number that will be sent. With 256-byte
    // pages, 5000 bytes give 4999 / 2048 = 2, times 8 = page 16. Size 0 is handled apart because
    // size - 1 would wrap.
    const uint64_t lastFirstPage = size ? static_cast<uint64_t>((size - 1) / blockSize) * pagesPerBlock : 0;
    return lastFirstPage <= kMax16;
}

bool XmegaUSBDevice::programAppBinary(uint32_t size, const void* data)
{
    if (!data)
        return false;
    uint16_t pageSize = 0;
    uint32_t pagesPerBlock = 0;
    if (!flashBlockGeometry(size, pageSize, pagesPerBlock))
        return false;
    // Nothing before this line changes the device. From here on a failure leaves the flash erased
    // or partly written, without the finalising request. Size 0 still erases and finalises.
    if (!eraseAppBinary())
        return false;
    const uint32_t blockSize = pageSize * pagesPerBlock;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t page = 0;
    // The device is addressed in pages and the buffer in bytes, so both advance together. For 5000
    // bytes with 256-byte pages, the blocks start at pages 0, 8 and 16 and hold 2048, 2048 and 904
    // bytes.
    for (uint32_t done = 0; done < size; done += blockSize, page += pagesPerBlock) {
        const uint32_t length = std::min(size - done, blockSize);
        if (!writeFlashApp(page, length, bytes + done))
            return false;
    }
    return finaliseFlashApp();
}

bool XmegaUSBDevice::writeFlashApp(uint32_t page, uint32_t length, const uint8_t* data)
{
    if (page > kMax16 || length > kMax16 || (length && !data))
        return false;
    return usbOutRequest(kWriteFlashApp)
        .value(static_cast<uint16_t>(page))
        .data(static_cast<uint16_t>(length), data)
        .sendOK(usbDevice);
}

bool XmegaUSBDevice::finaliseFlashApp()
{
    // Uses the same request code as a block write; carrying no data is what sets it apart from the
    // write of page 0. It must follow the last block.
    return usbOutRequest(kWriteFlashApp).value(0).sendOK(usbDevice);
}

bool XmegaUSBDevice::readAppBinary(uint32_t size, void* data)
{
    if (!data && size)
        return false;
    uint16_t pageSize = 0;
    uint32_t pagesPerBlock = 0;
    // Reads use the same block arithmetic as programming, so both address the same pages for a
    // given size.
    if (!flashBlockGeometry(size, pageSize, pagesPerBlock))
        return false;
    const uint32_t blockSize = pageSize * pagesPerBlock;
    auto* bytes = static_cast<uint8_t*>(data);
    uint32_t page = 0;
    for (uint32_t done = 0; done < size; done += blockSize, page += pagesPerBlock) {
        const uint32_t length = std::min(size - done, blockSize);
        if (!readFlashApp(page, length, bytes + done))
            return false;
    }
    return true;
}

bool XmegaUSBDevice::readFlashApp(uint32_t page, uint32_t length, uint8_t* data)
{
    if (page > kMax16 || length > kMax16 || (length && !data))
        return false;
    return usbInRequest(kReadFlashApp)
        .value(static_cast<uint16_t>(page))
        .data(static_cast<uint16_t>(length), data)
        .sendOK(usbDevice);
}

// ---- registers ----------------------------------------------------------------------------

bool XmegaUSBDevice::readRegisters(uint32_t address, uint32_t length, void* data)
{
    if (!data)
        return false;
    return pagedRegisterAccess(usbInRequest(kReadRegisters), address, length, static_cast<uint8_t*>(data));
}

bool XmegaUSBDevice::writeRegisters(uint32_t address, uint32_t length, const void* data)
{
    if (!data)
        return false;
    // The write request only reads from the buffer.
    return pagedRegisterAccess(usbOutRequest(kWriteRegisters), address, length,
                               const_cast<uint8_t*>(static_cast<const uint8_t*>(data)));
}

// Each piece lies within one 64 KiB page: the page is chosen by its own request and the offset
// within it travels in the value field. The request is passed by value and reused, with value and
// data replaced for each piece. A failure part way leaves the earlier pieces already read or
// written.
bool XmegaUSBDevice::pagedRegisterAccess(MakeDevRequest request, uint32_t address, uint32_t length, uint8_t* data)
{
    for (PagedAccess piece(address, length, kRegisterPageSize); piece; ++piece) {
        // A page number or piece length beyond 16 bits cannot go on the wire.
        if (piece.page() > kMax16 || piece.pieceLength() > kMax16)
            return false;
        // The selected page is remembered across calls, so repeated access to one page costs no
        // extra request. The initial 0xFFFFFFFF can match no page that passes the 16-bit check, so
        // the first access selects one. The memory is updated only after the device accepts the
        // change.
        if (piece.page() != registerPage) {
            if (!usbOutRequest(kSelectRegisterPage).value(static_cast<uint16_t>(piece.page())).sendOK(usbDevice))
                return false;
            registerPage = piece.page();
        }
        if (!request.value(static_cast<uint16_t>(piece.offset()))
                 .data(static_cast<uint16_t>(piece.pieceLength()), static_cast<void*>(data))
                 .sendOK(usbDevice))
            return false;
        data += piece.pieceLength();
    }
    return true;
}

// ---- EEPROM -------------------------------------------------------------------------------

bool XmegaUSBDevice::readStatus(uint8_t status[6])
{
    // Bytes as used in this class: 0 is the session flag, 1 and 2 are write activity, 3 is read
    // activity, and 4 to 5 hold the selected EEPROM, little-endian.
    uint8_t reply[6] = {};
    if (!usbInRequest(kEepromStatus).data(6, reply).sendOK(usbDevice))
        return false;
    std::memcpy(status, reply, sizeof reply);
    return true;
}

bool XmegaUSBDevice::isInEepromSession(bool& inSession)
{
    uint8_t status[6];
    if (!readStatus(status))
        return false;
    inSession = status[0] != 0;
    return true;
}

bool XmegaUSBDevice::beginEepromSession()
{
    uint8_t status[6];
    if (!readStatus(status))
        return false;
    // A session that is already open is ended and a new one begun, rather than joined. Callers who
    // hold one must therefore not call this again before they have finished with it.
    if (status[0]) {
        if (!endEepromSession())
            return false;
        // The device closes the session on its own time; a bounded number of status reads.
        int polls = 0;
        // Makes at most 1000 status reads, one after another without a pause, and gives up on the
        // first that fails. The begin request goes out only after a read shows the session closed.
        do {
            if (++polls > kSessionCloseStatusPolls || !readStatus(status))
                return false;
        } while (status[0]);
    }
    return usbOutRequest(kBeginEepromSession).sendOK(usbDevice);
}

bool XmegaUSBDevice::isStillAttached()
{
    if (!usbDevice)
        return false;
    uint8_t reply[6] = {};
    // Looks at the result code itself instead of plain success: a stalled or timed-out request
    // still counts as attached, and only the three codes below mean the device is gone.
    const OVDUsbReturn result = usbInRequest(kEepromStatus).data(6, reply).doRequest(usbDevice);
    return result != OVDUsb_NoDevice && result != OVDUsb_NotAttached && result != OVDUsb_NotOpen;
}

bool XmegaUSBDevice::endEepromSession()
{
    return usbOutRequest(kEndEepromSession).sendOK(usbDevice);
}

bool XmegaUSBDevice::getNumberOfEeproms(uint16_t& count)
{
    uint8_t reply[2] = {};
    if (!usbInRequest(kGetNumberOfEeproms).data(2, reply).sendOK(usbDevice))
        return false;
    count = le16(reply);
    return true;
}

bool XmegaUSBDevice::setSelectedEeprom(uint16_t eeprom)
{
    return usbOutRequest(kSetSelectedEeprom).value(eeprom).sendOK(usbDevice);
}

bool XmegaUSBDevice::getSelectedEeprom(uint16_t& eeprom)
{
    uint8_t status[6];
    if (!readStatus(status))
        return false;
    eeprom = le16(status + 4);
    return true;
}

bool XmegaUSBDevice::getEepromInfo(uint64_t& size, uint32_t& sectorSize, uint32_t& pageSize)
{
    uint8_t reply[16] = {};
    if (!usbInRequest(kGetEepromInfo).data(16, reply).sendOK(usbDevice))
        return false;
    size = le64(reply);
    sectorSize = le32(reply + 8);
    pageSize = le32(reply + 12);
    return true;
}

bool XmegaUSBDevice::fullEraseEeprom()
{
    return usbOutRequest(kFullEraseEeprom).sendOK(usbDevice);
}

bool XmegaUSBDevice::eraseEepromSectors(uint32_t firstSector, uint32_t count)
{
    uint8_t payload[8];
    putLe32(payload, firstSector);
    putLe32(payload + 4, count);
    return usbOutRequest(kEraseEepromSectors).data(sizeof payload, payload).sendOK(usbDevice);
}

bool XmegaUSBDevice::getEepromEraseProgress(uint32_t& pending, bool& progressValid, uint32_t& done, uint32_t& extra)
{
    uint8_t reply[15] = {};
    if (!usbInRequest(kGetEepromEraseProgress).data(sizeof reply, reply).sendOK(usbDevice))
        return false;
    pending = le16(reply + 12);
    progressValid = reply[14] != 0;
    // Difference of two counters in the reply, taken in unsigned arithmetic: 100 in bytes 0 to 3
    // and 140 in bytes 8 to 11 give 40. It stays right if the later counter has wrapped past zero.
    done = le32(reply + 8) - le32(reply);
    extra = le32(reply + 4);
    return true;
}

// Unit = page size rounded up to whole packets; it must hold whole pages. Zero sizes and units
// too large for one chunk are refused.
bool XmegaUSBDevice::makeLayout(uint32_t pageSize, uint16_t packetSize, TransferLayout& layout)
{
    if (pageSize == 0 || packetSize == 0)
        return false;
    // Computed in 64 bits because adding to a page size near the 32-bit limit would wrap. A
    // 64-byte page with 512-byte packets gives a unit of 512. A 528-byte page with 64-byte packets
    // gives 576, which is not whole pages and is refused.
    const uint64_t unit = (static_cast<uint64_t>(pageSize) + packetSize - 1) / packetSize * packetSize;
    if (unit % pageSize != 0 || unit > kEepromChunkLimit)
        return false;
    layout.pageSize = pageSize;
    layout.unit = static_cast<uint32_t>(unit);
    // Largest multiple of the unit within 32768, so each full chunk ends on both a page and a
    // packet boundary. A unit of 192 gives 32640.
    layout.chunk = kEepromChunkLimit - kEepromChunkLimit % layout.unit;
    return true;
}

bool XmegaUSBDevice::transferLayout(uint16_t packetSize, TransferLayout& layout)
{
    uint64_t size = 0;
    uint32_t sectorSize = 0;
    uint32_t pageSize = 0;
    return getEepromInfo(size, sectorSize, pageSize) && makeLayout(pageSize, packetSize, layout);
}

bool XmegaUSBDevice::layoutFor(uint32_t pageSize, uint16_t packetSize, TransferLayout& layout)
{
    // A page size known to the caller saves the information request; 0 means ask the device.
    return pageSize ? makeLayout(pageSize, packetSize, layout) : transferLayout(packetSize, layout);
}

bool XmegaUSBDevice::getTransferSize(uint16_t packetSize, uint32_t& pageSize, uint32_t& remainder,
                                     uint32_t& chunkSize)
{
    uint64_t size = 0;
    uint32_t sectorSize = 0;
    uint32_t page = 0;
    if (!getEepromInfo(size, sectorSize, page))
        return false;
    if (page == 0 || packetSize == 0)
        return false;
    const uint64_t unit = (static_cast<uint64_t>(page) + packetSize - 1) / packetSize * packetSize;
    if (unit > kEepromChunkLimit)
        return false;
    pageSize = page;
    // Unlike makeLayout, this reports a unit that does not hold whole pages instead of refusing
    // it. A 528-byte page with 64-byte packets gives unit 576, remainder 48 and chunk size 32256.
    remainder = static_cast<uint32_t>(unit % page);
    chunkSize = kEepromChunkLimit - kEepromChunkLimit % static_cast<uint32_t>(unit);
    return true;
}

bool XmegaUSBDevice::writeEepromPages(uint32_t firstPage)
{
    uint8_t payload[4];
    putLe32(payload, firstPage);
    return usbOutRequest(kWriteEepromPages).data(sizeof payload, payload).sendOK(usbDevice);
}

bool XmegaUSBDevice::readEepromPages(uint32_t firstPage)
{
    uint8_t payload[4];
    putLe32(payload, firstPage);
    return usbOutRequest(kReadEepromPages).data(sizeof payload, payload).sendOK(usbDevice);
}

namespace {

// Copies from one buffer: the sources and sinks of the whole-buffer calls.
XmegaUSBDevice::ChunkSource bufferSource(const uint8_t* data)
{
    // The lambda carries its own position, so one source serves one transfer and must be called in
    // order. The buffer is not owned and has to outlive the transfer.
    return [data](uint8_t* out, uint32_t length) mutable {
        std::memcpy(out, data, length);
        data += length;
        return true;
    };
}

XmegaUSBDevice::ChunkSink bufferSink(uint8_t* data)
{
    return [data](const uint8_t* in, uint32_t length) mutable {
        std::memcpy(data, in, length);
        data += length;
        return true;
    };
}

} // namespace

// Chunk i is reported as started (progress(i, count)) when the one before it has gone, and the
// last report comes when every chunk has gone. A transfer of more than one chunk keeps up to
// kTransfersInFlight of them on their way, so the next one is queued while one is on the bus.
bool XmegaUSBDevice::writeChunks(const TransferLayout& layout, uint32_t length, const ChunkSource& source,
                                 ProgressCallback* progress)
{
    if (!usbInterface || !source)
        return false;
    // Not zero here, since each caller's layout was made from this same packet size and makeLayout
    // refuses zero. The remainder below depends on that.
    const uint32_t m = outPacketSize;
    // Rounds up: 70000 bytes in chunks of 32768 make 3 chunks, the last of 4464 bytes.
    const uint32_t count = (length + layout.chunk - 1) / layout.chunk;
    // A transfer of whole packets that ends inside a page needs an explicit end.
    auto needsEnd = [&](uint32_t piece) { return piece % layout.pageSize != 0 && piece % m == 0; };
    // Zero or one chunk goes without a pipeline and never asks stopRequested. An empty transfer
    // reports progress once, as 0 of 0.
    if (count <= 1) {
        if (progress)
            progress->progress(0, count);
        if (count == 1) {
            std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length]);
            if (!buffer || !source(buffer.get(), length) ||
                usbInterface->WritePipe(outPipe, buffer.get(), length, kBulkTimeoutMs, kBulkTimeoutMs) != OVDUsb_Success)
                return false;
            if (needsEnd(length) &&
                usbInterface->WritePipe(outPipe, nullptr, 0, kBulkTimeoutMs, kBulkTimeoutMs) != OVDUsb_Success)
                return false;
        }
        if (progress && count)
            progress->progress(count, count);
        return true;
    }

    // One place more than the chunks in flight, for the explicit end a last chunk may need.
    BulkPipeline pipeline(usbInterface, outPipe, false, kTransfersInFlight + 1, layout.chunk, kBulkTimeoutMs);
    if (!pipeline.isValid())
        return false;
    if (progress)
        progress->progress(0, count);
    uint32_t submitted = 0;
    uint32_t completed = 0;
    std::vector<uint32_t> pieces; // bytes of each transfer in flight, oldest first (0: an end)
    while (completed < count) {
        if (progress && progress->stopRequested()) {
            // Whole chunks only: the ones on their way finish, no more are sent.
            pipeline.drain();
            return false;
        }
        // With a depth of 4 this queues chunks while fewer than 3 transfers are in flight. The
        // place left over lets the empty end follow its chunk at once, without waiting for another
        // to finish.
        while (submitted < count && pipeline.inFlight() + 1 < pipeline.depth()) {
            const uint32_t piece = std::min(layout.chunk, length - submitted * layout.chunk);
            uint8_t* buffer = pipeline.nextBuffer();
            if (!buffer || !source(buffer, piece) || !pipeline.submit(piece))
                return false;
            // Kept in step with the pipeline, one entry per submitted transfer in the same order,
            // so the front is what the next wait should report.
            pieces.push_back(piece);
            if (needsEnd(piece)) {
                if (!pipeline.submit(0))
                    return false;
                pieces.push_back(0);
            }
            ++submitted;
        }
        const uint8_t* data = nullptr;
        uint32_t bytes = 0;
        // The chunks behind a failed one are still on their way: the pipeline's end waits for
        // them, so none lands in the device's next write.
        if (!pipeline.waitOldest(data, bytes) || bytes != pieces.front())
            return false;
        // An empty end is a transfer but not a chunk, so it is taken off the list without counting
        // as progress.
        const bool wasEnd = pieces.front() == 0;
        pieces.erase(pieces.begin());
        if (wasEnd)
            continue;
        ++completed;
        if (progress && completed < count)
            progress->progress(completed, count);
    }
    // The explicit end after the last chunk, if it needed one, is on its way too.
    if (!pipeline.drain())
        return false;
    if (progress)
        progress->progress(count, count);
    return true;
}

bool XmegaUSBDevice::readChunks(const TransferLayout& layout, uint32_t length, const ChunkSink& sink,
                                ProgressCallback* progress)
{
    if (!usbInterface || !sink)
        return false;
    const uint32_t count = (length + layout.chunk - 1) / layout.chunk;
    if (count <= 1) {
        if (progress)
            progress->progress(0, count);
        if (count == 1) {
            std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length]);
            uint32_t received = length;
            if (!buffer ||
                usbInterface->ReadPipe(inPipe, buffer.get(), &received, kBulkTimeoutMs, kBulkTimeoutMs) != OVDUsb_Success ||
                received != length || !sink(buffer.get(), length))
                return false;
        }
        if (progress && count)
            progress->progress(count, count);
        return true;
    }

    // Reads have no explicit end to queue, so the whole depth is used for chunks.
    BulkPipeline pipeline(usbInterface, inPipe, true, kTransfersInFlight, layout.chunk, kBulkTimeoutMs);
    if (!pipeline.isValid())
        return false;
    if (progress)
        progress->progress(0, count);
    uint32_t submitted = 0;
    uint32_t completed = 0;
    while (completed < count) {
        if (progress && progress->stopRequested()) {
            // Reads already queued are waited for, but their data is not given to the sink.
            pipeline.drain();
            return false;
        }
        while (submitted < count && pipeline.inFlight() < pipeline.depth()) {
            const uint32_t piece = std::min(layout.chunk, length - submitted * layout.chunk);
            if (!pipeline.nextBuffer() || !pipeline.submit(piece))
                return false;
            ++submitted;
        }
        // Transfers finish oldest first, so the completed count is the index of this chunk and
        // gives its expected length. A short read fails the transfer before the sink sees any of
        // it.
        const uint32_t piece = std::min(layout.chunk, length - completed * layout.chunk);
        const uint8_t* data = nullptr;
        uint32_t bytes = 0;
        // Reads still on their way would take the device's next answer: the pipeline's end
        // waits for them.
        if (!pipeline.waitOldest(data, bytes) || bytes != piece || !sink(data, piece))
            return false;
        ++completed;
        if (progress && completed < count)
            progress->progress(completed, count);
    }
    if (progress)
        progress->progress(count, count);
    return true;
}

bool XmegaUSBDevice::writeEepromData(uint32_t length, const uint8_t* data, ProgressCallback* progress)
{
    TransferLayout layout;
    // Moves data only: the caller sends writeEepromPages before it and finishEepromWrite after it.
    // The page size is asked from the device on each call. A null buffer is accepted only for
    // length 0.
    return (data || !length) && transferLayout(outPacketSize, layout) &&
           writeChunks(layout, length, bufferSource(data), progress);
}

bool XmegaUSBDevice::readEepromData(uint32_t length, uint8_t* data, ProgressCallback* progress)
{
    TransferLayout layout;
    return (data || !length) && transferLayout(inPacketSize, layout) &&
           readChunks(layout, length, bufferSink(data), progress);
}

// The transfer geometry is checked before the write starts, so a device whose sizes cannot be
// used is not left waiting for data.
bool XmegaUSBDevice::writeEeprom(uint32_t firstPage, uint32_t length, const void* data, ProgressCallback* progress)
{
    if (!data)
        return false;
    // Page size 0 makes writeEepromFrom ask the device for it.
    return writeEepromFrom(firstPage, length, 0, bufferSource(static_cast<const uint8_t*>(data)), progress);
}

bool XmegaUSBDevice::writeEepromFrom(uint32_t firstPage, uint32_t length, uint32_t pageSize,
                                     const ChunkSource& source, ProgressCallback* progress)
{
    TransferLayout layout;
    if (!source || !layoutFor(pageSize, outPacketSize, layout))
        return false;
    if (!writeEepromPages(firstPage))
        return false;
    // On failure the finishing step is left out, so the device is not told that the write is
    // complete.
    if (!writeChunks(layout, length, source, progress))
        return false;
    return finishEepromWrite();
}

bool XmegaUSBDevice::finishEepromWrite()
{
    if (!usbInterface)
        return false;
    // An empty packet on the bulk pipe closes the whole write. It is separate from the one
    // writeChunks may send to end a last chunk, and it has a shorter timeout than the data, 5
    // seconds instead of 7.
    return usbInterface->WritePipe(outPipe, nullptr, 0, kFinishWriteTimeoutMs, kFinishWriteTimeoutMs) ==
           OVDUsb_Success;
}

bool XmegaUSBDevice::eepromWriteInProgress(bool& inProgress)
{
    uint8_t status[6];
    if (!readStatus(status))
        return false;
    // Either byte being non-zero means the write has not settled, so a caller waiting for
    // completion needs both at zero.
    inProgress = status[1] != 0 || status[2] != 0;
    return true;
}

bool XmegaUSBDevice::readEeprom(uint32_t firstPage, uint32_t length, void* data, ProgressCallback* progress)
{
    if (!data)
        return false;
    return readEepromInto(firstPage, length, 0, bufferSink(static_cast<uint8_t*>(data)), progress);
}

bool XmegaUSBDevice::readEepromInto(uint32_t firstPage, uint32_t length, uint32_t pageSize, const ChunkSink& sink,
                                    ProgressCallback* progress)
{
    TransferLayout layout;
    // Uses the IN pipe's packet size, where writing uses the OUT pipe's, so the two directions may
    // have different chunk sizes.
    if (!sink || !layoutFor(pageSize, inPacketSize, layout))
        return false;
    if (!readEepromPages(firstPage))
        return false;
    if (!readChunks(layout, length, sink, progress))
        return false;
    // A read is finished by a control request, where a write is finished by an empty bulk packet.
    // It is sent only after the sink has taken every byte.
    return finishEepromRead();
}

bool XmegaUSBDevice::finishEepromRead()
{
    return usbOutRequest(kFinishEepromRead).sendOK(usbDevice);
}

bool XmegaUSBDevice::eepromReadInProgress(bool& inProgress)
{
    uint8_t status[6];
    if (!readStatus(status))
        return false;
    inProgress = status[3] != 0;
    return true;
}

bool XmegaUSBDevice::getEepromReadMaxPacketSize(uint32_t& packetSize)
{
    // Comes from the value recorded by openUsbInterface, without asking the device; it is 0 when
    // no bulk IN pipe was found.
    packetSize = inPacketSize;
    return true;
}

} // namespace OVD::USB
