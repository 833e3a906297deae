// The start-up a C++ program cannot go below on this machine: the baseline of
// wfmtool --help in bench/read_bench.cpp. Built twice: as it is, when the
// linker leaves the C++ runtime out, and with the runtime loaded.
int main() { return 0; }
