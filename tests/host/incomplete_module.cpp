// A library that looks like the module from afar but exports only the two
// control calls, for the host's check of every name it needs.
#if defined(_WIN32)
#define EXPORTED extern "C" __declspec(dllexport)
#else
#define EXPORTED extern "C" __attribute__((visibility("default")))
#endif

EXPORTED int startPLC(int, char **) { return 0; }
EXPORTED void stopPLC(void) {}
