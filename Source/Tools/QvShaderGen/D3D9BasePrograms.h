// The Direct3D 9 back end's built-in 2D programs, as the folder that the packer turns into the base
// shader archive.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvsg {

// Every program of the archive by file name (shader model 2 token streams).
std::vector<std::pair<std::string, std::vector<uint32_t>>> BuildD3D9BasePrograms();

// Writes <folder>/D3D9Base, one file per program; false, with a message on stderr, on failure.
bool WriteD3D9BaseFolder(const std::string &folder);

}  // namespace qvsg
