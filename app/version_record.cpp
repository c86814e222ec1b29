// The program's version record, in a section of its own so the program can
// find it in its own file. The bytes come from vantrel-versiongen.
__attribute__((section(".vantrel_version"), used, aligned(4))) const unsigned char kVantrelVersionRecord[] = {
#include "version_record.inc"
};
