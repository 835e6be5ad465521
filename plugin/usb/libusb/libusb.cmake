# The libusb-1.0 binding of the platform interfaces.
target_sources(pixavonusb PRIVATE
  libusb/cusbdevice.cpp libusb/cusbdevice.h
  libusb/cusbinterface.cpp libusb/cusbinterface.h
  libusb/cusbinterfaceiterator.cpp libusb/cusbinterfaceiterator.h
  libusb/libusbdescriptors.cpp libusb/libusbdescriptors.h
  libusb/libusbnotification.cpp libusb/libusbnotification.h
  libusb/libusbresult.cpp libusb/libusbresult.h
  libusb/libusbruntime.cpp libusb/libusbruntime_p.h
  libusb/libusbsynctransfer.cpp libusb/libusbsynctransfer.h)
target_link_libraries(pixavonusb PRIVATE PkgConfig::LIBUSB)
