// PLACEHOLDER
__attribute__((section(".vantrel_version"), used)) const unsigned char kVantrelVersionRecord[] = {
#include "version_record.inc"
};
