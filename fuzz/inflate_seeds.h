// The seed corpus of the inflater target (inflate_target.cpp).
#pragma once

#include <filesystem>

namespace fs = std::filesystem;

// Writes the seeds, each named after what it holds and its settings.
void write_inflate_seeds(const fs::path& dir);
