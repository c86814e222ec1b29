/*
 * Gives tests their folders, a shell runner and whole-file reads and writes. The source and build
 * folders are fixed at compile time by macros.
 */
#include "test_paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace testpaths {

std::string SourceDir() { return VANTREL_SOURCE_DIR; }
std::string BuildDir() { return VANTREL_BUILD_DIR; }

namespace {
struct Scratch {
    std::string path;
    ~Scratch()
    {
        if (!path.empty()) {
            // The error_code overload reports failure without throwing, which a destructor must
            // not do.
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
};
}  // namespace

std::string ScratchDir()
{
    // One folder per process, made on first call and removed when statics are destroyed. If
    // mkdtemp fails, the path stays empty and the next call tries again.
    static Scratch scratch;
    if (scratch.path.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
        if (mkdtemp(tmpl.data()))
            scratch.path = tmpl;
    }
    return scratch.path;
}

int Run(const std::string& command)
{
    const int rc = std::system(command.c_str());
    if (rc == -1)
        return -1;
    // A command ended by a signal has no exit status and yields 128.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // A file that can't be opened gives an empty string.
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testpaths
