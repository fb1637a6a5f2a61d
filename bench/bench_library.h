#pragma once

// The folders that the benchmarks merge. Every material has the same shape,
// 279 bytes in the file: a 20-byte name, three parameters of 16 value bytes
// and two textures with 30-byte names. Identifiers are random 64-bit numbers.
// Every byte follows from a fixed seed, so a folder is the same on every run
// and every machine.
//
//   "wide": default.mtl of 50,000 materials and 40 packs of 5,000, each pack
//           half overriding ids of default.mtl and half drawing from 15,000
//           new ids (about 65,000 distinct ids in all).
//   "many": 5,000 packs of 8 materials, ids drawn from 60,000; no default.mtl.
//   "override": default.mtl of 50,000 materials and one pack of 50,000, of
//           which 40,000 override ids of default.mtl and 10,000 are new
//           (60,000 distinct ids in all).
//   "pack26": default.mtl of 50,000 materials and one pack of 26 MB: 50,000
//           materials of 520 bytes (a fourth parameter of 241 value bytes),
//           of which 40,000 override ids of default.mtl and 10,000 are new.
//   "input10", "input50", "input200", "input500": about that many MB of
//           input, as "wide" is made: default.mtl holds half of it, or
//           50,000 materials at most, and packs of 5,000 the rest, each half
//           overriding ids of default.mtl and half drawing from 15,000 new
//           ids (at most 65,000 distinct ids in all).
//
// default.mtl lists its materials in ascending identifier order, as the tool
// itself writes it; the packs list theirs in random order, as hand-made packs
// may.

#include <string>
#include <vector>

#include "tools/library_builder.h"

struct BenchFile {
    std::string name;
    Bytes bytes;
};

// The files of the folder of `shape`, default.mtl first when there is one;
// empty for a shape that does not exist.
std::vector<BenchFile> BenchFolder(const std::string& shape);
