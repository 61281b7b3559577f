#include "Programs.h"
#include "Tables.h"

namespace qvsg {

ProgramTable BuildStandard3DTable() {
    ProgramTable table;
    table.name = "Standard3D";
    table.entries.resize(2822);
    return table;
}

}  // namespace qvsg
