# The platform interfaces over the simulated bus of sim/.
target_sources(pixavonusb PRIVATE
  simulated/clocktimesource.h
  simulated/simulatednotification.cpp simulated/simulatednotification.h
  simulated/simusbdevice.cpp simulated/simusbdevice.h
  simulated/simusbinterface.cpp simulated/simusbinterface.h
  simulated/simusbinterfaceiterator.cpp simulated/simusbinterfaceiterator.h)
target_link_libraries(pixavonusb PUBLIC pixavonsim)
# For the backend factory, the one place that knows whether this backend is built.
target_compile_definitions(pixavonusb PRIVATE PIXAVON_SIMULATED_BACKEND)
