// Where tests find the tree, the build and scratch space.
#pragma once

#include <string>

namespace testpaths {
std::string SourceDir();
std::string BuildDir();
// A fresh folder under the system's temporary folder, removed at exit.
std::string ScratchDir();
// Runs a shell command; returns its exit status.
int Run(const std::string& command);
// Whole file as bytes.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
}  // namespace testpaths
