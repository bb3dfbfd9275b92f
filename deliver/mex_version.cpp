// The version text with which a Linux module tells its host which external
// interface it was built for: the 32-bit interface with separate real and
// imaginary parts.
extern "C" __attribute__((visibility("default"))) const char* mexVersion() { return "MATLAB R14 native"; }
