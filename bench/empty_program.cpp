// The start-up a C++ program cannot go below on this machine: the baseline of
// wfmtool --help in bench/read_bench.cpp.
int main() { return 0; }
