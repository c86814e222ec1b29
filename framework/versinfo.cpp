// PLACEHOLDER
#include "versinfo.h"
// Answers false whatever the bytes are and leaves the passed record untouched, so a caller has to
// test the result before it reads the fields, which still hold their former values.
bool ParseVersionRecord(const uint8_t*, size_t, TVersionRecord&) { return false; }
std::vector<uint8_t> BuildVersionRecord(const TVersionRecord&) { return {}; }
std::vector<uint8_t> ReadElfSection(const std::string&, const std::string&) { return {}; }
void TVersionInfoResource::Load() {}
void TVersionInfoResource::LoadFromFile(const std::string&) {}
void TVersionInfoResource::LoadFromBytes(const uint8_t*, size_t) {}
std::string TVersionInfoResource::FileVersionText() const { return {}; }
std::string TVersionInfoResource::TableName() const { return "040904E4"; }
std::string TVersionInfoResource::GetValue(const std::string&) const { return {}; }
