// The Live2D renderers' shader packages, as folders that the packer turns into archives.
#pragma once

#include <string>

namespace qvsg {

// Writes <folder>/Live2DD3D11 (shader model 4 blobs) and <folder>/Live2DD3D9 (shader model 2 token
// streams), one file per program; false, with a message on stderr, when one cannot be made.
bool WriteLive2DPackageFolders(const std::string &folder);

}  // namespace qvsg
