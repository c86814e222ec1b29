// The version record parser on the bytes themselves, and the ELF section
// reader on the same bytes as a file.
#include "fuzz_common.h"
#include "versinfo.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The section reader takes a file name: one memory-backed file, rewritten
// for every input, keeps the disk out of the loop.
const std::string& ScratchFile()
{
    static const std::string name = [] {
        const int fd = memfd_create("fuzz_versinfo", 0);
        if (fd < 0)
            __builtin_trap();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return name;
}

int ScratchDescriptor() { return std::stoi(ScratchFile().substr(ScratchFile().rfind('/') + 1)); }

void WriteScratch(const uint8_t* data, size_t size)
{
    const int fd = ScratchDescriptor();
    if (ftruncate(fd, 0) != 0)
        __builtin_trap();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0)
            __builtin_trap();
        done += static_cast<size_t>(n);
    }
}

void ParseAndRebuild(const uint8_t* data, size_t size)
{
    TVersionRecord record;
    if (!ParseVersionRecord(data, size, record))
        return;
    // What the parser accepts, the builder writes back into a record that
    // parses again and rebuilds to the same bytes.
    const std::vector<uint8_t> built = BuildVersionRecord(record);
    if (built.empty())
        return;
    TVersionRecord again;
    if (!ParseVersionRecord(built.data(), built.size(), again))
        __builtin_trap();
    if (BuildVersionRecord(again) != built)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzing::Guarded([&] {
        ParseAndRebuild(data, size);
        TVersionInfoResource resource;
        resource.LoadFromBytes(data, size);
        (void)resource.FileVersionText();
        (void)resource.Comments();

        WriteScratch(data, size);
        const std::vector<uint8_t> section = ReadElfSection(ScratchFile(), kVersionSectionName);
        ParseAndRebuild(section.data(), section.size());
    });
}
