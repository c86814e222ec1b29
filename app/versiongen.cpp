// PLACEHOLDER
#include <cstdio>
int main(int argc, char** argv) { if (argc < 2) return 2; FILE* f = std::fopen(argv[1], "w"); std::fputs("0\n", f); std::fclose(f); return 0; }
