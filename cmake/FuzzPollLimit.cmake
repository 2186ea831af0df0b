# Status reads per sideband wait in the fuzz targets' builds of the library, host and
# IA32 alike (the operation-sequence test module's image): small, so that a bridge that
# never clears costs microseconds; the hardware's is 0x0FFFFFFF. One value for both
# builds, or the image and the host build would wait differently.
set(FUZZ_SIDEBAND_POLL_LIMIT 0x100)
