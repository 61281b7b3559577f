// QvShaderGen <output folder>: writes the built-in shader code tables as unpacked images
// (<Name>.bin), the folders whose files form the filter archives (FilterArchive/ for Direct3D 11,
// FilterD3D9Archive/), the Live2D shader package folders (Live2DD3D11/, Live2DD3D9/), the Direct3D 9
// back end's base shader folder (D3D9Base/), and the header that declares the packed blobs the packer
// makes of them (QvShaderTables.h).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "D3D9BasePrograms.h"
#include "Live2DPrograms.h"
#include "Sm2.h"
#include "Tables.h"

namespace {

bool WriteFile(const std::string &path, const void *data, size_t size) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "QvShaderGen: cannot write %s\n", path.c_str());
        return false;
    }
    bool ok = std::fwrite(data, 1, size, file) == size;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) std::fprintf(stderr, "QvShaderGen: writing %s failed\n", path.c_str());
    return ok;
}

// A Direct3D 9 token stream's words (any other code gives words no check applies to).
std::vector<uint32_t> Words(const qvsg::Bytes &blob) {
    std::vector<uint32_t> words(blob.size() / 4);
    if (!words.empty()) std::memcpy(words.data(), blob.data(), words.size() * 4);
    return words;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: QvShaderGen <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::vector<qvsg::ProgramTable> tables = {qvsg::BuildBaseTable(), qvsg::BuildStandard3DTable(),
                                              qvsg::BuildFilterTable(), qvsg::BuildModelTable(),
                                              qvsg::BuildFilterTableD3D9()};
    for (const qvsg::ProgramTable &table : tables) {
        for (size_t i = 0; i < table.entries.size(); ++i) {
            if (!table.entries[i].ok) {
                std::fprintf(stderr, "QvShaderGen: %s entry %zu failed to build\n", table.name.c_str(), i);
                return 1;
            }
            const std::string exceeded = qvsg::sm2::Ps20LimitsExceeded(Words(table.entries[i].blob));
            if (!exceeded.empty()) {
                std::fprintf(stderr, "QvShaderGen: %s entry %zu exceeds ps_2_0: %s\n", table.name.c_str(), i, exceeded.c_str());
                return 1;
            }
        }
        std::string why;
        if (!qvsg::CheckLinkage(table, &why)) {
            std::fprintf(stderr, "QvShaderGen: signatures do not link: %s\n", why.c_str());
            return 1;
        }
    }
    for (const qvsg::ProgramTable &table : tables) {
        qvsg::Bytes image;
        if (!qvsg::TableImage(table, &image)) {
            std::fprintf(stderr, "QvShaderGen: a code of the %s table exceeds 65,535 bytes\n", table.name.c_str());
            return 1;
        }
        if (!WriteFile(folder + "/" + table.name + ".bin", image.data(), image.size())) return 1;
    }
    // The image filters' programs by name, one file each, a folder per graphics API.
    const std::pair<const char *, std::vector<qvsg::NamedCode>> archives[] = {
        {"FilterArchive", qvsg::BuildFilterArchive()}, {"FilterD3D9Archive", qvsg::BuildFilterArchiveD3D9()}};
    for (const auto &[archive, files] : archives) {
        std::error_code error;
        const std::string archiveFolder = folder + "/" + archive;
        std::filesystem::create_directories(archiveFolder, error);
        if (error) {
            std::fprintf(stderr, "QvShaderGen: cannot make %s\n", archiveFolder.c_str());
            return 1;
        }
        for (const qvsg::NamedCode &file : files) {
            if (!file.code.ok) {
                std::fprintf(stderr, "QvShaderGen: filter program %s failed to build\n", file.name.c_str());
                return 1;
            }
            const std::string exceeded = qvsg::sm2::Ps20LimitsExceeded(Words(file.code.blob));
            if (!exceeded.empty()) {
                std::fprintf(stderr, "QvShaderGen: %s/%s exceeds ps_2_0: %s\n", archive, file.name.c_str(), exceeded.c_str());
                return 1;
            }
            if (!WriteFile(archiveFolder + "/" + file.name, file.code.blob.data(), file.code.blob.size())) return 1;
        }
    }
    if (!qvsg::WriteLive2DPackageFolders(folder)) return 1;
    if (!qvsg::WriteD3D9BaseFolder(folder)) return 1;
    const std::string declarations = qvsg::TableDeclarations(tables);
    if (!WriteFile(folder + "/QvShaderTables.h", declarations.data(), declarations.size())) return 1;
    return 0;
}
