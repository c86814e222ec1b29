// The one benchmark program's shared parts: cases timed in fresh and warm
// memory, pixel checks run before any timing, generated pictures.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Fresh: every decode's output lands in pages never touched before, as in a
// viewer opening a file. Warm: freed memory stays with the process and is
// handed out again, so the decoding work is seen without the page faults.
enum class Memory { Fresh, Warm };
void UseMemory(Memory memory);

// Registers one piece of work as "<case> [fresh]|<who>" and
// "<case> [warm]|<who>". The table pairs every entry of a case with the one
// whose <who> is "ours" and prints their ratio. In warm memory the work runs
// once before timing so that the heap holds what it needs.
void Case(const std::string& name, const std::string& who, std::function<void()> work);
// The same for work that only makes sense in one kind of memory.
void CaseIn(Memory memory, const std::string& name, const std::string& who, std::function<void()> work);

// Run before anything is timed; a check that throws or returns a non-empty
// text stops the program with that text.
void Check(const std::string& name, std::function<std::string()> check);

// Deterministic bytes: the same seed gives the same run everywhere.
uint32_t Mix(uint32_t x, uint32_t y);

// A scratch folder removed at exit.
const std::string& ScratchDir();
std::vector<uint8_t> ReadFile(const std::string& path);
// Runs a shell command; false when it fails.
bool Run(const std::string& command);

// Little-endian writers for generated files.
void Put16(std::vector<uint8_t>& out, uint32_t v);
void Put32(std::vector<uint8_t>& out, uint32_t v);

// The first differing byte of two decodes, or empty.
std::string Compare(const char* what, const uint8_t* ours, const uint8_t* peer, size_t bytes);

}  // namespace bench
