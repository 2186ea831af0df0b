// For the fuzz targets that run the emulator. libunicorn 2.0.1 keeps a bitmap of a page's
// code bytes once a program has stored into that page often enough (an image's writable
// data beside its code, over many dispatches of one machine, or a fuzzed image writing
// its own code), and does not free it when the engine closes. The leak is the library's
// own: only allocations made by that function are excused, nothing of this project's.
extern "C" const char *__lsan_default_suppressions() { return "leak:tb_invalidate_phys_page_fast_x86_64\n"; }
