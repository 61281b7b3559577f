// QVA archives and the library's packed data. The stored records, the decoders and the key scrambling
// are in QvArchive_/Format.h, which the host-side packer shares.
#pragma once

#include "QvArchive_/Format.h"
