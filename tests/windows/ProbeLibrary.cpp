// A library that does nothing: the library-search test loads it by name from the
// folders that an attacker could write to.
extern "C" __declspec (dllexport) int kelvaneProbe()   { return 42; }
