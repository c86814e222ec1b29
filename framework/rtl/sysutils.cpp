/*
 * Splits, joins and expands paths as text, looks up directory entries by name or wildcard, and
 * converts numbers and letter case. The path functions work on the string alone, except that
 * ExpandFileName asks for the current folder when the name is relative. FindFirst tries a name
 * literally before it expands wildcards; either way fillSearchRec turns the stat result into
 * attribute bits and applies the mask.
 */
#include "sysutils.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string ExtractFileDir(const std::string& fileName)
{
    const auto slash = fileName.rfind('/');
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return "/";
    return fileName.substr(0, slash);
}

std::string ExtractFilePath(const std::string& fileName)
{
    const auto slash = fileName.rfind('/');
    if (slash == std::string::npos)
        return {};
    return fileName.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& fileName)
{
    const auto slash = fileName.rfind('/');
    if (slash == std::string::npos)
        return fileName;
    return fileName.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& fileName)
{
    // Searching only the name part keeps a folder's dot out: "/a.d/b" gives "". A leading dot
    // counts, so ".rc" is all extension.
    const std::string name = ExtractFileName(fileName);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    return name.substr(dot);
}

std::string ExpandFileName(const std::string& fileName)
{
    std::string path = fileName;
    if (path.empty() || path[0] != '/') {
        std::vector<char> buf(4096);
        std::string cwd;
        while (true) {
            if (getcwd(buf.data(), buf.size())) {
                cwd = buf.data();
                break;
            }
            // Only ERANGE means the buffer was too small. Another error, or a buffer already above
            // 1 MiB, leaves cwd empty, and the name is then taken from "/".
            if (errno != ERANGE || buf.size() > (1u << 20))
                break;
            buf.resize(buf.size() * 2);
        }
        path = JoinPath(cwd.empty() ? "/" : cwd, path);
    }
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        auto next = path.find('/', pos);
        if (next == std::string::npos)
            next = path.size();
        std::string part = path.substr(pos, next - pos);
        // A ".." at the root has nothing to remove and is dropped. "/a/./b/../c/" leaves the parts
        // a and c and gives "/a/c/".
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string result;
    for (const auto& part : parts) {
        result.push_back('/');
        result.append(part);
    }
    // Keep a trailing separator the caller gave, so a folder stays a folder.
    if (result.empty() || (path.size() > 1 && path.back() == '/'))
        result.push_back('/');
    return result;
}

std::string JoinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty())
        return name;
    if (dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

static bool fillSearchRec(const std::string& path, int attrMask, TSearchRec& found)
{
    // stat follows links; lstat is the fallback that still finds a link whose target is gone.
    struct stat st { };
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0)
        return false;
    int attr = 0;
    const std::string name = ExtractFileName(path);
    if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    else
        attr |= faArchive;
    if (!name.empty() && name[0] == '.')
        attr |= faHidden;
    if (access(path.c_str(), W_OK) != 0)
        attr |= faReadOnly;
    // Plain files always match, as on the design's platform; the mask filters
    // the special kinds.
    const int special = attr & (faDirectory | faHidden);
    // A hidden folder has special = 0x12; with attrMask = faDirectory (0x10) the bit 0x02 remains
    // and the entry is refused. found is written only after this test.
    if ((special & ~attrMask) != 0)
        return false;
    found.Name = name;
    found.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    found.Attr = attr;
    return true;
}

bool FindFirst(const std::string& pattern, int attrMask, TSearchRec& found)
{
    if (pattern.empty())
        return false;
    // A trailing "/" names the folder itself.
    std::string path = pattern;
    // With the "/" left on, ExtractFileName would return an empty name. The root itself keeps its
    // one character.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (fillSearchRec(path, attrMask, found))
        return true;
    if (path.find_first_of("*?[") == std::string::npos)
        return false;
    glob_t g {};
    // GLOB_PERIOD lets wildcards match dot entries, which also brings in "." and "..", skipped
    // below. GLOB_NOESCAPE keeps a backslash an ordinary character. Without sorting, the first
    // acceptable match in the order glob delivers wins.
    const int rc = glob(path.c_str(), GLOB_NOSORT | GLOB_PERIOD | GLOB_NOESCAPE, nullptr, &g);
    bool ok = false;
    if (rc == 0) {
        for (size_t i = 0; i < g.gl_pathc && !ok; ++i) {
            const std::string match = g.gl_pathv[i];
            const std::string base = ExtractFileName(match);
            if (base == "." || base == "..")
                continue;
            ok = fillSearchRec(match, attrMask, found);
        }
    }
    globfree(&g);
    return ok;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string IntToHex(uint64_t value, int digits)
{
    char buf[32];
    // digits is a minimum width: 0xAB with 4 gives "00AB", while a longer value is not cut. The
    // buffer limits the result to 31 characters.
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(value));
    return buf;
}

// nearbyint follows the current rounding mode, by default ties to even: 2.5 gives 2 and 3.5 gives
// 4. The value must fit int64_t for the cast to be defined.
int64_t RoundTiesEven(double value) { return static_cast<int64_t>(std::nearbyint(value)); }

std::string AsciiLower(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string AsciiUpper(std::string text)
{
    for (auto& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}
