#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/library_builder.h"

// Small libraries, valid and broken, that start the fuzzers off on every
// part of the layout: header rules, names, blocks, parameters, textures,
// repeated identifiers and data that ends early. Each comes with a file name.
std::vector<std::pair<std::string, Bytes>> SeedLibraries();
