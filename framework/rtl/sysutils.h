// Run-time helpers: the exception family, path functions, the directory
// look-up and number formatting.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Root of every error the program raises. The message is the text shown to the
// user; what() returns the same text.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) { }
    const std::string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

// A call of an operation that a class does not provide.
class EAbstractError : public Exception {
public:
    using Exception::Exception;
};

// A picture beyond the viewer's size limit or too large for this machine,
// or an allocation that failed.
class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
};

// Work given up on purpose (the program is ending, a later load replaced
// this one): the message handler shows nothing for it.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") { }
};

// ---- Path functions (POSIX rules: "/" is the only separator) ----

// The part of a name up to its last "/", without that "/" unless it is the
// root. "/a/b.bmp" gives "/a", "/b.bmp" gives "/", "b.bmp" gives "".
std::string ExtractFileDir(const std::string& fileName);
// The part of a name up to and including its last "/"; "" for a bare name.
std::string ExtractFilePath(const std::string& fileName);
// The part after the last "/" (the whole name if it has none).
std::string ExtractFileName(const std::string& fileName);
// The extension with its dot (".bmp"), or "" when the name part has none.
std::string ExtractFileExt(const std::string& fileName);
// The absolute form of a name, relative names taken from the current folder;
// "." and ".." parts are resolved textually, links are not followed.
std::string ExpandFileName(const std::string& fileName);
// Joins a folder and a name without doubling or inventing a separator.
std::string JoinPath(const std::string& dir, const std::string& name);

// ---- Directory look-up ----

enum : int {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faAnyFile = 0x3F,
};

struct TSearchRec {
    std::string Name;  // the name as the directory stores it, no folder part
    int64_t Size = 0;
    int Attr = 0;
};

// Looks a name up as a pattern of the platform's wildcards (*, ?, [...]).
// Hidden (dot) entries and folders match. An existing name that merely
// contains wildcard characters is found as itself. Returns false when
// nothing matches or when the match's attributes are outside attrMask.
bool FindFirst(const std::string& pattern, int attrMask, TSearchRec& found);
// Releases a look-up; kept for the shape of the callers, nothing is held.
inline void FindClose(TSearchRec&) { }

// ---- Numbers ----

std::string IntToStr(int64_t value);
// Upper-case hexadecimal with at least `digits` digits.
std::string IntToHex(uint64_t value, int digits);
// Round to nearest, an exact half to the even neighbour.
int64_t RoundTiesEven(double value);

// Lower- and upper-case copies (ASCII only: file names are bytes, and a
// locale must not change how an extension matches).
std::string AsciiLower(std::string text);
std::string AsciiUpper(std::string text);
